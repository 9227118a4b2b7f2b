// The Windows side of the private folders and files. The temporary folder
// and LOCALAPPDATA belong to the user there, so a folder needs no checks.
#include <windows.h>

#include <algorithm>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/raw_file_stream.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace {

class HandleBuffer : public RawFileBuffer {
 public:
  explicit HandleBuffer(HANDLE file) : file_(file) {}
  ~HandleBuffer() override { ::CloseHandle(file_); }
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;

 protected:
  std::size_t write_some(const char* bytes, std::size_t count) override {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    return ::WriteFile(file_, bytes, piece, &written, nullptr) ? written : 0;
  }
  bool flush_to_disk() override { return ::FlushFileBuffers(file_) != 0; }

 private:
  HANDLE file_;
};

}  // namespace

std::optional<fs::path> user_cache_dir() {
  return std::nullopt;
}

void private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    throw FileError("cannot create " + utf8_text(folder) + ": " + ec.message());
  }
}

void create_owner_only_folders(const fs::path& folder) {
  // A new folder takes its parent's access rights; LOCALAPPDATA is the user's own.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw FileError("cannot create " + utf8_text(folder) + ": " + ec.message());
}

std::unique_ptr<std::ostream> create_new_file(const fs::path& path) {
  // CREATE_NEW refuses any existing name, and a reparse point is opened as
  // itself rather than followed.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw FileError("cannot create " + utf8_text(path) + ": " +
                    windows::system_message(::GetLastError()));
  }
  return std::make_unique<RawFileStream<HandleBuffer>>(file);
}

}  // namespace platform
