// One host per data directory on Windows: a named mutex of the session.
#include <windows.h>

#include <string>

#include "common/errors.hpp"
#include "platform/instance_lock.hpp"
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace {

// Local\: one user's session, so another user's host is no obstacle. The
// name holds a hash of the directory, as a path may be longer than a
// name and holds backslashes, which a name cannot.
std::wstring mutex_name(const std::filesystem::path& data_dir) {
  // The system's names ignore case: C:\Data and c:\data are one folder.
  std::wstring path = data_dir.native();
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  Sha256 hash;
  hash.update(windows::narrow(path));
  static constexpr char HEX[] = "0123456789abcdef";
  std::wstring name = L"Local\\TavixLANControl.host.";
  for (unsigned char byte : hash.finish()) {
    name += static_cast<wchar_t>(HEX[byte >> 4]);
    name += static_cast<wchar_t>(HEX[byte & 0x0F]);
  }
  return name;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::filesystem::path& data_dir) {
  // Not inheritable (no security attributes): a started program never
  // holds it after we end.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(data_dir).c_str());
  if (!mutex) {
    throw NetworkError("cannot make the lock of " + utf8_text(data_dir) + ": " +
                       windows::system_message(::GetLastError()));
  }
  switch (::WaitForSingleObject(mutex, 0)) {
    // Abandoned: its holder ended without letting go, and now it is ours.
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return std::unique_ptr<InstanceLock>(
          new InstanceLock(reinterpret_cast<std::uintptr_t>(mutex)));
    case WAIT_TIMEOUT:
      ::CloseHandle(mutex);
      return nullptr;
    default: {
      DWORD error = ::GetLastError();
      ::CloseHandle(mutex);
      throw NetworkError("cannot take the lock of " + utf8_text(data_dir) + ": " +
                         windows::system_message(error));
    }
  }
}

InstanceLock::~InstanceLock() {
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

}  // namespace platform
