#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// A fresh name beside `path` for the temporary file of one atomic write
// (process ID and a counter). Creating it may still find a file left by a
// crashed run with the same process ID: the writer then asks again, up to
// TEMP_SIBLING_TRIES times.
std::filesystem::path temp_sibling(const std::filesystem::path& path);
inline constexpr int TEMP_SIBLING_TRIES = 100;

// The process ID in the name of such a sibling (`<name>.<pid>.<n>.tmp`), or
// nothing for a name of any other form.
std::optional<long> temp_sibling_writer(const std::filesystem::path& sibling);

}  // namespace platform
