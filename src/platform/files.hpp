#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Paths by the system's rules, and whole files read and written.
namespace platform {

namespace fs = std::filesystem;

// UTF-8 text to a path and back; a plain std::string would go through the
// system's code page on Windows.
fs::path utf8_path(std::string_view text);
std::string utf8_text(const fs::path& path);

// Absolute, with "." and ".." removed and links followed as far as the path
// exists. Raises FileError when the system refuses.
fs::path resolve(const fs::path& path);

// Whether `path` lies inside `base` (or is `base`), by the platform's rules
// (case-insensitive on Windows). Both must already be resolved.
bool path_within(const fs::path& path, const fs::path& base);

// Same path by the platform's rules; both resolved.
bool same_path(const fs::path& a, const fs::path& b);

// Read and write for the owner only (0600); nothing on Windows.
void set_owner_only(const fs::path& path);

// Writes `bytes` to a new sibling file of a name no other write uses and
// renames it over `path` in one step, so a reader sees the old or the new
// content, never a part. With `owner_only` the sibling is created with mode
// 0600 from the start (on systems other than Windows). Raises FileError;
// the sibling is removed on every failure.
void write_file_atomically(const fs::path& path, std::string_view bytes, bool owner_only = false);

// Makes the folder's entries (a rename into it, say) last through a power
// loss: fsync of the folder on POSIX. Nothing on Windows, where the rename
// of write_file_atomically is written through already. Raises FileError.
void sync_folder(const fs::path& folder);

// Reads a whole file; raises FileError when it cannot. With `limit`, a
// file larger than that raises FileError too.
std::string read_file(const fs::path& path, std::optional<std::size_t> limit = std::nullopt);

}  // namespace platform
