// Quit requests on Windows: a named event per data directory. The setup
// program and the uninstaller set it through "--quit" before they replace
// or remove the program's files.
#include <windows.h>

#include "common/errors.hpp"
#include "platform/data_dir_names_windows.hpp"
#include "platform/quit_request.hpp"
#include "platform/windows_text.hpp"

namespace platform {

QuitListener::QuitListener(const std::filesystem::path& data_dir) {
  // Manual reset: a request stays set until the host has ended.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE,
                                windows::data_dir_object_name(L"quit", data_dir).c_str());
  if (!event) {
    throw NetworkError("cannot listen for quit requests: " +
                       windows::system_message(::GetLastError()));
  }
  event_ = event;
}

QuitListener::~QuitListener() {
  ::CloseHandle(static_cast<HANDLE>(event_));
}

bool QuitListener::wait(std::chrono::milliseconds limit) {
  return ::WaitForSingleObject(static_cast<HANDLE>(event_), static_cast<DWORD>(limit.count())) ==
         WAIT_OBJECT_0;
}

bool request_quit(const std::filesystem::path& data_dir, long) {
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                              windows::data_dir_object_name(L"quit", data_dir).c_str());
  if (!event) return false;
  bool set = ::SetEvent(event) != 0;
  ::CloseHandle(event);
  return set;
}

}  // namespace platform
