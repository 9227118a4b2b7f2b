#pragma once
#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>

namespace platform {

// An unbuffered output stream over a system file handle: each platform
// supplies the write and the flush to disk. Writers hand over whole blocks,
// so a buffer would only copy them once more.
class RawFileBuffer : public std::streambuf {
 protected:
  // Bytes written, 0 on failure.
  virtual std::size_t write_some(const char* bytes, std::size_t count) = 0;
  virtual bool flush_to_disk() = 0;

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      std::size_t n = write_some(bytes + done, static_cast<std::size_t>(count - done));
      if (n == 0) break;
      done += static_cast<std::streamsize>(n);
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override { return flush_to_disk() ? 0 : -1; }
};

// The stream that owns its buffer.
template <typename Buffer>
class RawFileStream : public std::ostream {
 public:
  template <typename Handle>
  explicit RawFileStream(Handle handle) : std::ostream(nullptr), buffer_(handle) {
    rdbuf(&buffer_);
  }

 private:
  Buffer buffer_;
};

}  // namespace platform
