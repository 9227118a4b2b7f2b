// The POSIX side of the private folders and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/errors.hpp"
#include "platform/environment.hpp"
#include "platform/private_files.hpp"
#include "platform/raw_file_stream.hpp"

namespace platform {

namespace {

[[noreturn]] void refuse(const fs::path& folder, const std::string& why) {
  throw FileError("refusing the folder " + folder.string() + ": " + why);
}

class DescriptorBuffer : public RawFileBuffer {
 public:
  // Takes over the descriptor and closes it in the destructor; copying is deleted because a second
  // owner would close the same number again.
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  ~DescriptorBuffer() override { ::close(fd_); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  // May write fewer bytes than asked; xsputn calls again with the rest. A 0 ends that loop short,
  // which the stream reports as badbit.
  std::size_t write_some(const char* bytes, std::size_t count) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }
  // Reached through sync(), so each flush() or std::endl on the stream costs an fsync.
  bool flush_to_disk() override { return ::fsync(fd_) == 0; }

 private:
  int fd_;
};

}  // namespace

std::optional<fs::path> user_cache_dir() {
  // An empty or relative value is passed over in favour of ~/.cache.
  if (auto cache = env("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) return *cache;
  return home_dir() / ".cache";
}

void private_folder(const fs::path& folder) {
  std::error_code ec;
  // The error is dropped here: if a parent is still missing, the mkdir below fails and names the
  // reason.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  // Opened without following a link, so the checks and the mode change
  // below act on the very directory that is used.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    refuse(folder, errno == ELOOP || errno == ENOTDIR ? "not a directory" : std::strerror(errno));
  struct stat info {};
  int failed = ::fstat(fd, &info);
  // Saved at once, since close() below may overwrite errno before the message is built.
  int error = errno;
  // Mode 0755 has no bits in 022 but some in 077, so it is narrowed to 0700; 0775 has 020 set,
  // stays unchanged and is refused below.
  if (failed == 0 && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0 &&
      (info.st_mode & 077) != 0) {
    failed = ::fchmod(fd, 0700);
    error = errno;
  }
  ::close(fd);
  if (failed != 0) refuse(folder, std::strerror(error));
  if (info.st_uid != ::geteuid()) refuse(folder, "owned by another user");
  if ((info.st_mode & 022) != 0) refuse(folder, "other users may write to it");
}

void create_owner_only_folders(const fs::path& folder) {
  struct stat info {};
  // stat follows links, so a link to a directory counts as existing here, unlike in
  // private_folder.
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  // Parents come first, as mkdir makes one level only. The root is its own parent, which ends the
  // recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    create_owner_only_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  int error = errno;
  // Made meanwhile by another start: as good as made here.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw FileError("cannot create " + folder.string() + ": " + std::strerror(error));
}

std::unique_ptr<std::ostream> create_new_file(const fs::path& path) {
  // O_EXCL makes the check for an existing name and the creation one step.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw FileError("cannot create " + path.string() + ": " + std::strerror(errno));
  return std::make_unique<RawFileStream<DescriptorBuffer>>(fd);
}

}  // namespace platform
