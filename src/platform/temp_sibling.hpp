#pragma once
#include <filesystem>
#include <functional>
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

// Whether `file` is such a sibling whose writer has ended. Our own ID on a
// sibling can only come from an ended run: call it before this run writes.
bool stale_temp_sibling(const std::filesystem::path& file);

// Removes the plain files of `folder` (no links, no subfolders) that `stale`
// picks. Each removal may fail (a file still open on Windows) and is left for
// the next start; a folder that cannot be read holds nothing to remove.
void remove_files(const std::filesystem::path& folder,
                  const std::function<bool(const std::filesystem::path&)>& stale);

}  // namespace platform
