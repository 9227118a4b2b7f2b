// Paths and whole files on Windows. Paths cross the API as UTF-16, so a
// user folder such as C:\Users\李雷 works wherever one is read or passed on.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/temp_sibling.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace {

using windows::filled;
using windows::Handle;
using windows::system_message;

[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, DWORD error) {
  throw FileError(what + " " + utf8_text(path) + ": " + system_message(error));
}

// The file's path as the system holds it (links followed, real case), or
// empty when the system cannot tell.
std::wstring final_path(HANDLE file) {
  std::wstring path = filled([file](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

bool ordinal_equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

fs::path resolve(const fs::path& path) {
  std::wstring given = path.empty() ? L"." : path.wstring();
  // The system's own reading of the name: absolute, "." and ".." applied,
  // "/" as "\", trailing dots and blanks of the last part dropped, device
  // names such as CON as \\.\CON.
  std::wstring full = filled([&given](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(given.c_str(), size, buffer, nullptr);
  });
  if (full.empty()) raise_file_error("cannot resolve", path, ::GetLastError());
  fs::path whole(full);
  // Devices and network shares are left as they are: nothing to follow, and
  // opening a share would reach out to another computer.
  if (full.starts_with(L"\\\\")) return whole;
  // Links are followed as far as the path exists; the rest is appended.
  fs::path existing = whole;
  fs::path rest;
  for (;;) {
    Handle file(::CreateFileW(existing.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
      std::wstring real = final_path(file.value);
      if (real.empty()) return whole;
      return rest.empty() ? fs::path(real) : fs::path(real) / rest;
    }
    if (!existing.has_relative_path()) return whole;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

bool path_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator on the base
    if (p == path.end() || !ordinal_equal_ignoring_case(p->native(), b->native())) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return ordinal_equal_ignoring_case(a.native(), b.native());
}

void set_owner_only(const fs::path&) {
  // The user's profile folders are private already.
}

void write_file_atomically(const fs::path& path, std::string_view bytes, bool /*owner_only*/) {
  fs::path sibling;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 1; created == INVALID_HANDLE_VALUE; ++attempt) {
    sibling = temp_sibling(path);
    // CREATE_NEW: a fresh file that no other writer shares.
    created = ::CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ::GetLastError();
    if (created == INVALID_HANDLE_VALUE &&
        (error != ERROR_FILE_EXISTS || attempt == TEMP_SIBLING_TRIES))
      raise_file_error("cannot write", sibling, error);
  }
  Handle file(created);
  auto fail = [&](const char* what, const fs::path& named) {
    DWORD error = ::GetLastError();
    file.reset();
    ::DeleteFileW(sibling.c_str());
    raise_file_error(what, named, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.value, bytes.data() + done, piece, &written, nullptr)) {
      fail("cannot write", sibling);
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.value)) fail("cannot write", sibling);
  file.reset();
  if (!::MoveFileExW(sibling.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot replace", path);
  }
}

void sync_folder(const fs::path&) {
  // MoveFileExW with MOVEFILE_WRITE_THROUGH has made the rename last.
}

std::string read_file(const fs::path& path, std::optional<std::size_t> limit) {
  auto fail = [&path](int error) {
    throw FileError("cannot read " + utf8_text(path) + ": " + std::strerror(error));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(errno ? errno : ENOENT);
  std::string bytes;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (limit && bytes.size() > *limit) throw FileError("file too large: " + utf8_text(path));
  }
  if (in.bad()) fail(EIO);
  return bytes;
}

}  // namespace platform
