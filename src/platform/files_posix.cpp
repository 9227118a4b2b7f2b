// Paths and whole files on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/temp_sibling.hpp"

namespace platform {

namespace {

// The error code is a parameter because clean-up calls such as close and unlink may overwrite
// errno before the throw.
[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, int error) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw FileError("cannot resolve " + path.string() + ": " + ec.message());
  // Made absolute first, because weakly_canonical can leave a relative path relative when no part
  // of it exists.
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) throw FileError("cannot resolve " + path.string() + ": " + ec.message());
  return resolved;
}

// Compares whole components, not characters: /data/ab is not within /data/a, though its text
// starts the same. An empty base contains every path.
bool path_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator on the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a == b;
}

void set_owner_only(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) raise_file_error("cannot set permission of", path, errno);
}

void write_file_atomically(const fs::path& path, std::string_view bytes, bool owner_only) {
  fs::path sibling;
  int fd = -1;
  // Only a name that is already taken leads to another try, at most TEMP_SIBLING_TRIES in all; any
  // other error raises at once.
  for (int attempt = 1; fd < 0; ++attempt) {
    sibling = temp_sibling(path);
    // O_EXCL: a fresh file, so `owner_only` gives mode 0600 from the start.
    fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == TEMP_SIBLING_TRIES))
      raise_file_error("cannot write", sibling, errno);
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered: after 4 of 10, the next call offers 6 from offset 4.
  // An interrupted call is repeated unchanged.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(sibling.c_str());
      raise_file_error("cannot write", sibling, error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed even when the sync fails, so no descriptor is lost.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // The first error wins: a close failure is reported only when the sync succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(sibling.c_str());
    raise_file_error("cannot write", sibling, error);
  }
  // Renamed only after the sync and close succeeded, so path never points to content that has not
  // reached the disk. Making the rename itself last is left to sync_folder.
  if (::rename(sibling.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(sibling.c_str());
    raise_file_error("cannot replace", path, error);
  }
}

void sync_folder(const fs::path& folder) {
  // fsync works on a read-only descriptor, and a folder cannot be opened for writing.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) raise_file_error("cannot open", folder, errno);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) raise_file_error("cannot sync", folder, error);
}

std::string read_file(const fs::path& path, std::optional<std::size_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_file_error("cannot read", path, errno);
  // Closes the descriptor on every way out, including the throws in the loop; errno is passed on
  // before this runs.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Read straight into a buffer of the file's size (one more byte tells a
  // file that grew meanwhile), not through a stream and a growing copy.
  struct stat info {};
  // Stays 0 when fstat fails or the path is not a regular file, such as a pipe; the buffer then
  // starts at one byte and doubles.
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    expected = static_cast<std::size_t>(info.st_size);
  // Keeps a huge file from being allocated before it is refused: with a limit of 100 and a file of
  // 1000 bytes, the buffer is 101 bytes, and filling it exceeds the limit.
  if (limit) expected = std::min(expected, *limit);
  std::string bytes(expected + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0 and would pass for the end of
    // the file.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_file_error("cannot read", path, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (limit && filled > *limit) throw FileError("file too large: " + path.string());
  }
  // Cuts off the spare byte and any unused room from doubling.
  bytes.resize(filled);
  return bytes;
}

}  // namespace platform
