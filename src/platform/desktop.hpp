#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// What the desktop shows a person: the browser, and a failed start.
namespace platform {

namespace fs = std::filesystem;

// Asks the desktop to open a URL in the default browser; never fails. On
// Windows, when no browser opens and nobody reads standard output, a
// message box shows the URL instead.
void open_browser(const std::string& url);

// A failed start, told to a person who started the program without a
// terminal (a double-click, a shortcut): on Windows a message box in the
// user's language when nobody reads standard output; elsewhere, and when
// something reads it, nothing (the error went to standard error).
// `log_path` names the start-up error log; `log_written` whether it holds
// the error (it lives in the data folder, which may be what failed).
void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written);

}  // namespace platform
