#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/resource_folder.hpp"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Where the system says an open descriptor leads, links resolved.
std::optional<fs::path> opened_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return fs::path(std::string(target, static_cast<std::size_t>(n)));
}

}  // namespace

FileForSending::~FileForSending() {
  ::close(static_cast<int>(handle_));
}

IoResult FileForSending::send_some(SocketHandle socket, std::uint64_t offset,
                                   std::size_t count) const {
  for (;;) {
    off_t at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(handle_), &at, count);
    if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Failed, 0};  // the file is shorter now
    if (errno == EINTR) continue;
    return {errno == EAGAIN ? IoStatus::WouldBlock : IoStatus::Failed, 0};
  }
}

ResourceFolder::ResourceFolder(fs::path resolved) : path_(std::move(resolved)) {
  int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open " + path_.string());
  handle_ = fd;
}

ResourceFolder::~ResourceFolder() {
  ::close(static_cast<int>(handle_));
}

std::unique_ptr<FileForSending> ResourceFolder::open_fast(const std::string& utf8_name) const {
  // The system resolves the name below the folder's own descriptor in one
  // call; where it leads is then read back from the opened file. A name it
  // cannot open goes the general way, which may still find a file (a part
  // that does not exist, undone by a "..").
  int fd = ::openat(static_cast<int>(handle_), utf8_name.c_str(), OPEN_FLAGS);
  if (fd < 0) return nullptr;
  struct stat info {};
  auto where = opened_path(fd);
  if (!where || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !path_within(*where, path_)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileForSending>(fd, static_cast<std::uint64_t>(info.st_size), *where);
}

std::unique_ptr<FileForSending> ResourceFolder::open_resolved(const fs::path& path) const {
  int fd = ::open(path.c_str(), OPEN_FLAGS);
  if (fd < 0) return nullptr;
  struct stat info {};
  auto where = opened_path(fd);
  // Checked again on what was opened: a link swapped in meanwhile leads nowhere.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (where && !path_within(*where, path_))) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileForSending>(fd, static_cast<std::uint64_t>(info.st_size), path);
}

}  // namespace platform
