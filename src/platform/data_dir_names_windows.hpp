#pragma once
// Windows only: names of the session's objects that belong to one data
// directory (the instance lock, the quit request).
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::windows {

// "Local\TavixLANControl.<kind>.<hash>": Local\, one user's session, so
// another user's host is no obstacle; a hash of the directory, as a path may
// be longer than a name and holds backslashes, which a name cannot.
std::wstring data_dir_object_name(std::wstring_view kind, const std::filesystem::path& data_dir);

}  // namespace platform::windows
