// A DLL that tests plant beside the program under the names of system DLLs
// (winhttp.dll, bcrypt.dll, mswsock.dll). It exports nothing; once loaded,
// it leaves "<its path>.loaded" beside itself, which shows the planting worked.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(self, path, 32000);
  if (length == 0 || length >= 32000) return TRUE;
  lstrcpyW(path + length, L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}
