// One host per data directory on Windows: a named mutex of the session.
#include <windows.h>

#include <string>

#include "common/errors.hpp"
#include "platform/data_dir_names_windows.hpp"
#include "platform/files.hpp"
#include "platform/instance_lock.hpp"
#include "platform/windows_text.hpp"

namespace platform {

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::filesystem::path& data_dir) {
  // Not inheritable (no security attributes): a started program never
  // holds it after we end.
  HANDLE mutex =
      ::CreateMutexW(nullptr, FALSE, windows::data_dir_object_name(L"host", data_dir).c_str());
  if (!mutex) {
    throw FileError("cannot make the lock of " + utf8_text(data_dir) + ": " +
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
      throw FileError("cannot take the lock of " + utf8_text(data_dir) + ": " +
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
