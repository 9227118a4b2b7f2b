#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The system the program runs on: which one, its variables and folders,
// its names and its calendar.
namespace platform {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Path of the running executable, links resolved.
fs::path executable_path();

// The environment variable's value, or nullopt when it is unset or empty.
std::optional<std::string> env(const char* name);

// The user's home directory.
fs::path home_dir();

// The system's temporary directory.
fs::path temp_dir();

// Whether the program in `bundle_root` is an installed copy (Windows: its
// uninstaller beside it; elsewhere: the package's layout, with the menu
// entry under share/applications) rather than an unpacked or built one.
bool installed_copy(const fs::path& bundle_root);

// Whether, where the program cannot replace itself, the system's package
// manager updates it (elsewhere than Windows) rather than a new setup
// program the user runs (Windows).
bool updates_by_package_manager();

// The system's own text for an error (on Windows from FormatMessage in the
// user's language, where a library's message would say no more than
// "system error").
std::string error_text(const std::error_code& error);

// Calendar fields of a Unix time in UTC (thread-safe).
std::tm utc_calendar(std::time_t time);

// The computer's own host name.
std::string host_name();

}  // namespace platform
