// Sends one menu command to the notification-area icon of a running host,
// as its menu would:  tray_command.exe PID COMMAND
// The icon's window is found among the windows of that process, so hosts
// of other tests running beside it are left alone. Exit codes: 0 sent,
// 1 no icon window in that process (yet), 2 bad arguments.
#include <windows.h>

#include <cwchar>

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (pid == search->pid && std::wcscmp(name, L"TavixLANControl.Tray") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  Search search{static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)), nullptr};
  EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 1;
  PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(std::wcstoul(argv[2], nullptr, 10), 0), 0);
  return 0;
}
