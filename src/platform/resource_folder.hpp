#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket.hpp"
#include "platform/socket_io.hpp"

namespace platform {

// A regular file opened for sending, read by the system straight into a
// socket. The handle stays valid when the file is replaced or removed: what
// was opened is what is sent.
class FileForSending {
 public:
  FileForSending(std::intptr_t handle, std::uint64_t size, std::filesystem::path path)
      : handle_(handle), size_(size), path_(std::move(path)) {}
  ~FileForSending();
  FileForSending(const FileForSending&) = delete;
  FileForSending& operator=(const FileForSending&) = delete;

  std::uint64_t size() const { return size_; }
  // The file's own path, links resolved.
  const std::filesystem::path& path() const { return path_; }

  // Sends up to `count` bytes from `offset` without blocking (sendfile on
  // Linux). A file cut shorter than it was at its opening reads as Failed:
  // its reply can never be completed.
  IoResult send_some(SocketHandle socket, std::uint64_t offset, std::size_t count) const;

 private:
  std::intptr_t handle_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

// The folder of the console's files, resolved once. A name is joined to it
// by the platform's path rules and resolved with links followed; only a
// regular file inside the folder opens.
class ResourceFolder {
 public:
  // `resolved`: absolute, links resolved. Raises FileError when the
  // folder cannot be opened.
  explicit ResourceFolder(std::filesystem::path resolved);
  ~ResourceFolder();
  ResourceFolder(const ResourceFolder&) = delete;
  ResourceFolder& operator=(const ResourceFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Nullopt when the name stands for nothing inside the folder that is a
  // regular file, also when the system refuses the name.
  std::unique_ptr<FileForSending> open(const std::string& utf8_name) const;

 private:
  // Opens what `path` names (links followed); nullopt when it cannot.
  std::unique_ptr<FileForSending> open_resolved(const std::filesystem::path& path) const;
  std::unique_ptr<FileForSending> open_fast(const std::string& utf8_name) const;

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // the folder itself, where the system can open names below it
};

}  // namespace platform
