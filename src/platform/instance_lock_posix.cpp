// One host per data directory on POSIX systems: flock on a file in it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.hpp"
#include "platform/instance_lock.hpp"
#include "platform/private_files.hpp"

namespace platform {

namespace {

// Stays in the folder after the host ends: removing it would let a second
// start lock a new file while a third still holds the old one.
constexpr const char* LOCK_FILE = "host.lock";

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::filesystem::path& data_dir) {
  create_owner_only_folders(data_dir);
  const std::filesystem::path path = data_dir / LOCK_FILE;
  // Read-only is enough for flock, and it opens on a folder that has
  // become read-only since the file was made. O_CLOEXEC: a started program
  // (the update's installer) must not keep the lock after we end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    throw FileError("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0)
    return std::unique_ptr<InstanceLock>(new InstanceLock(static_cast<std::uintptr_t>(fd)));
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return nullptr;
  throw FileError("cannot lock " + path.string() + ": " + std::strerror(error));
}

InstanceLock::~InstanceLock() {
  // Closing the descriptor drops the lock.
  ::close(static_cast<int>(handle_));
}

}  // namespace platform
