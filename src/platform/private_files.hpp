#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

// Folders and files that must stay this user's own even where they sit in a
// folder that every user may write to (the temporary folder on POSIX
// systems), so that no other local user can plant a file or a link there.
namespace platform {

// The per-user cache folder of a system without LOCALAPPDATA:
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache. nullopt on
// Windows, where LOCALAPPDATA is that folder.
std::optional<std::filesystem::path> user_cache_dir();

// Makes `folder` (and missing parents) and keeps it for this user alone:
// mode 0700 on POSIX. One that exists must be a real directory (not a link)
// owned by this user that no other user may write to; group and other
// access left on such a folder by an older version is taken away. Raises
// FileError naming the folder otherwise. On Windows, where the
// temporary folder is per user, it only makes the folder.
void private_folder(const std::filesystem::path& folder);

// Makes `folder` with any missing parents, each folder that it makes for
// this user alone (mode 0700 on POSIX), as the data folder holds the
// login's cookies. Folders that exist are left as they are. Raises
// FileError naming the folder that could not be made.
void create_owner_only_folders(const std::filesystem::path& folder);

// An output stream on a file that this call creates, for the owner only.
// Raises FileError when anything already has that name; a link there is
// never followed. Write failures set the stream's badbit.
std::unique_ptr<std::ostream> create_new_file(const std::filesystem::path& path);

}  // namespace platform
