// A stand-in for a Windows tool (netsh.exe, powershell.exe) that the tests
// put beside the program. It records its raw command line, then does what
// files beside it say: "<name>.exe.sleep" makes it wait 30 seconds,
// "<name>.exe.out" is written to its standard output as bytes.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring own_path() {
  wchar_t buffer[32768];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::wstring(buffer, length);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_all(HANDLE to, const std::string& bytes) {
  DWORD written = 0;
  for (std::size_t done = 0; done < bytes.size(); done += written) {
    if (!WriteFile(to, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return;
    }
  }
}

std::string read_all(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

}  // namespace

int main() {
  const std::wstring self = own_path();
  const wchar_t* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), size, nullptr, nullptr);
  HANDLE record = CreateFileW((self + L".cmdline").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
  if (record != INVALID_HANDLE_VALUE) {
    write_all(record, utf8);
    CloseHandle(record);
  }
  if (exists(self + L".sleep")) Sleep(30000);
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), read_all(self + L".out"));
  return 0;
}
