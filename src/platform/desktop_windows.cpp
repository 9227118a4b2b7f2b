// The browser and a failed start, on the Windows desktop: a message box
// when nobody reads what the program writes.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/windows_console.hpp"
#include "platform/windows_messages.hpp"
#include "platform/windows_text.hpp"

namespace platform {

using windows::wide;

namespace {

// Who reads what this program writes, as prepare_process found it.
struct Output {
  bool redirected = false;  // standard output is a pipe or a file
  bool console = false;     // attached to the console of the cmd that started it
};
Output output_state;

bool has_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool box_wanted() {
  return windows_messages::box_wanted(output_state.redirected, output_state.console);
}

windows_messages::Language user_language() {
  return windows_messages::language_of(::GetUserDefaultUILanguage());
}

void show_box(const windows_messages::Box& box, UINT icon) {
  ::MessageBoxW(nullptr, wide(box.text).c_str(), wide(box.title).c_str(),
                MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace

namespace windows {

// A windowless program started from cmd or PowerShell has no standard
// handles; writing into the window it was started from needs its console.
void attach_parent_console() {
  output_state.redirected = has_handle(STD_OUTPUT_HANDLE);
  bool error_redirected = has_handle(STD_ERROR_HANDLE);
  if (output_state.redirected && error_redirected) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  output_state.console = true;
  if (!output_state.redirected) std::freopen("CONOUT$", "w", stdout);
  if (!error_redirected) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace windows

void open_browser(const std::string& url) {
  std::wstring target = wide(url);
  auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors (no handler for http among them).
  if (opened > 32 || !box_wanted()) return;
  // On a thread of its own: the host serves while the box waits for OK.
  std::thread([box = windows_messages::browser_failure_box(user_language(), url)] {
    show_box(box, MB_ICONINFORMATION);
  }).detach();
}

void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written) {
  if (!box_wanted()) return;
  std::error_code ec;
  bool resources =
      fs::is_regular_file(executable_path().parent_path() / "resources" / "index.html", ec);
  fs::path folder = executable_path().parent_path();
  auto kind =
      windows_messages::start_failure_kind(error, resources, log_written, installed_copy(folder));
  show_box(windows_messages::start_failure_box(kind, user_language(), error, utf8_text(log_path),
                                               log_written, utf8_text(folder)),
           MB_ICONERROR);
}

}  // namespace platform
