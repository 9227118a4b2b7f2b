#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/platform.hpp"

// Small pieces that the check, the download and the hand-off share.
namespace desktop_updater {

// Wall-clock time in seconds since the Unix epoch, with fraction.
double wall_seconds();
// Cut to whole seconds, held within the range of the type.
std::int64_t whole_seconds(double seconds);

// A path from UTF-8 text and back, on every system.
using platform::utf8_path;
using platform::utf8_text;

// `download_url`, or `package_url` when that is absent or empty; trimmed.
std::string package_url(const Json& manifest);

// The message of the exception being handled, cut for a reply. Call it only
// inside a catch block.
std::string failure_message();

}  // namespace desktop_updater
