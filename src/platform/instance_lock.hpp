#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

// The lock that makes a host the only one on its data directory. The system
// drops it when the holding process ends, however it ends (a crash or a
// kill included), so a dead holder never blocks the next start.
//
// POSIX: flock on a lock file in the data directory, which is created when
// missing. Windows: a named mutex in the session's Local\ namespace, named
// from a hash of the directory; it belongs to the thread that took it, so
// take it on the thread that lives as long as the host (the main thread).
class InstanceLock {
 public:
  // Takes the lock of `data_dir` (resolved) when no one holds it; nullptr
  // when another holder has it. Raises FileError when the
  // lock cannot be made at all.
  static std::unique_ptr<InstanceLock> try_take(const std::filesystem::path& data_dir);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(std::uintptr_t handle) : handle_(handle) {}
  std::uintptr_t handle_;  // the lock file's descriptor, or the mutex's handle
};

}  // namespace platform
