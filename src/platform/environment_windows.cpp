// The system the program runs on, Windows side.
#include <windows.h>

#include <string_view>

#include "common/errors.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace platform {

using windows::filled;
using windows::narrow;
using windows::system_message;
using windows::wide;

fs::path executable_path() {
  std::wstring path = filled([](wchar_t* buffer, DWORD size) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    // A cut-off name comes back with the buffer's full size: ask for more.
    return length == size ? size + 1 : length;
  });
  if (path.empty())
    throw FileError("cannot find the running program: " + system_message(::GetLastError()));
  return fs::path(path);
}

std::optional<std::string> env(const char* name) {
  std::wstring wide_name = wide(name);
  std::wstring value = filled([&wide_name](wchar_t* buffer, DWORD size) {
    return ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
  });
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

fs::path home_dir() {
  if (auto profile = env("USERPROFILE")) return utf8_path(*profile);
  auto drive = env("HOMEDRIVE");
  auto path = env("HOMEPATH");
  if (drive && path) return utf8_path(*drive + *path);
  return fs::path(L"C:\\");
}

fs::path temp_dir() {
  std::wstring path =
      filled([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
  if (path.empty()) return fs::path(L"C:\\Windows\\Temp");
  fs::path folder(path);
  // "C:\Temp\" names the folder; keep the form every other path has.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  return folder;
}

bool installed_copy(const fs::path& bundle_root) {
  std::error_code ec;
  return fs::is_regular_file(bundle_root / L"Uninstall Tavix LAN Control.exe", ec);
}

std::string error_text(const std::error_code& error) {
  // Asio's and the standard library's system categories both carry the
  // system's own code (a Winsock code for sockets).
  if (error.category() == std::system_category() ||
      error.category().name() == std::string_view("asio.system")) {
    return system_message(static_cast<DWORD>(error.value()));
  }
  return error.message();
}

bool updates_by_package_manager() {
  return false;
}

std::tm utc_calendar(std::time_t time) {
  std::tm fields{};
  ::gmtime_s(&fields, &time);
  return fields;
}

std::string host_name() {
  std::wstring name = filled([](wchar_t* buffer, DWORD size) {
    DWORD length = size;
    if (::GetComputerNameExW(ComputerNameDnsHostname, buffer, &length)) return length;
    return ::GetLastError() == ERROR_MORE_DATA ? length : 0;
  });
  return name.empty() ? "localhost" : narrow(name);
}

}  // namespace platform
