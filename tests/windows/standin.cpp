// A stand-in for a Windows tool (netsh.exe, powershell.exe). The test run
// puts it in the private Wine prefix's system folder under each tool's
// name; a test may also plant copies elsewhere. Named by its own file name
// <name>, it writes its own path to <name>.image and its raw command line
// to <name>.cmdline in the folder that TAVIX_STANDIN_DIR names (beside itself
// when unset), then does what files say: "<name>.sleep" makes it wait 30
// seconds, "<name>.out" is written to its standard output as bytes,
// "<name>.exit" holds its exit status in decimal. Those are looked for
// beside itself first, then in that folder, so a planted copy can be told
// to answer differently from the system's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring own_path() {
  wchar_t buffer[32768];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::wstring(buffer, length);
}

std::wstring folder_of(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring name_of(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring record_folder(const std::wstring& self) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(L"TAVIX_STANDIN_DIR", buffer, 32768);
  if (length == 0 || length >= 32768) return folder_of(self);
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

std::string utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  write_all(file, bytes);
  CloseHandle(file);
}

std::string read_all(const std::wstring& path) {
  std::string bytes;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
  const std::wstring record = record_folder(self) + L"\\" + name_of(self);
  // The command line last: tests wait for it, and then read both.
  write_file(record + L".image", utf8(self));
  write_file(record + L".cmdline", utf8(GetCommandLineW()));
  // What to do: told beside itself, else in the record folder.
  auto told = [&](const wchar_t* what) {
    return exists(self + what) ? self + what : record + what;
  };
  if (exists(told(L".sleep"))) Sleep(30000);
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), read_all(told(L".out")));
  return std::atoi(read_all(told(L".exit")).c_str());
}
