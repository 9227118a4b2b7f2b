#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// Device lists left behind by older installations.

// The candidate files for a resolved data directory.
std::vector<std::filesystem::path> legacy_paths(const std::filesystem::path& data_dir);

// Legacy device records (device_id, name, local_ip) read from those files.
Json legacy_devices(const std::vector<std::filesystem::path>& paths);
// The records that one file's text gives.
Json legacy_devices_of(std::string_view text);
