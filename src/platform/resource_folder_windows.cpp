#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/resource_folder.hpp"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Each send reads this much of the file and gives the socket what it takes.
constexpr std::size_t SEND_CHUNK = 64 * 1024;

}  // namespace

FileForSending::~FileForSending() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

IoResult FileForSending::send_some(SocketHandle socket, std::uint64_t offset,
                                   std::size_t count) const {
  thread_local char chunk[SEND_CHUNK];
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  DWORD wanted = static_cast<DWORD>(std::min(count, SEND_CHUNK));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), chunk, wanted, &read, &at) || read == 0)
    return {IoStatus::Failed, 0};  // unreadable, or shorter than at its opening
  // What the socket does not take now is read again on the next send.
  return platform::send_some(socket, chunk, read);
}

ResourceFolder::ResourceFolder(fs::path resolved) : path_(std::move(resolved)) {}

ResourceFolder::~ResourceFolder() = default;

namespace {

// Where an open handle leads, links resolved, without the "\\?\" form.
std::optional<fs::path> opened_path(HANDLE file) {
  std::wstring text(512, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    DWORD n = ::GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < text.size()) {
      text.resize(n);
      if (text.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
      if (text.starts_with(L"\\\\?\\")) return fs::path(text.substr(4));
      return fs::path(text);
    }
    text.resize(n);
  }
  return std::nullopt;
}

HANDLE open_for_sending(const fs::path& path) {
  // Shared for writing and deleting too: an update may replace the file
  // while it is sent; the open handle keeps what was opened.
  return ::CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::unique_ptr<FileForSending> ResourceFolder::open_fast(const std::string& utf8_name) const {
  // The system resolves the joined name in one call; where it leads is read
  // back from the opened file. Anything unusual goes the general way.
  HANDLE file = open_for_sending(path_ / utf8_path(utf8_name));
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  auto where = opened_path(file);
  if (!where || ::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
      !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !path_within(*where, path_)) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<FileForSending>(reinterpret_cast<std::intptr_t>(file),
                                          static_cast<std::uint64_t>(size.QuadPart), *where);
}

std::unique_ptr<FileForSending> ResourceFolder::open_resolved(const fs::path& path) const {
  HANDLE file = open_for_sending(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<FileForSending>(reinterpret_cast<std::intptr_t>(file),
                                          static_cast<std::uint64_t>(size.QuadPart), path);
}

}  // namespace platform
