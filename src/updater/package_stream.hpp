#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

// The receiving end of a package download: it gathers the body into blocks
// of at most DOWNLOAD_BLOCK_BYTES, and for each block checks the size limit,
// writes it out, feeds the SHA-256 and reports the progress. Nothing larger
// than one block is ever held in memory.
namespace desktop_updater {

class PackageStream {
 public:
  // `out` receives the bytes; `on_progress` gets 0..99 after each block when
  // a denominator is known.
  PackageStream(std::ostream& out, std::function<void(int)> on_progress);
  ~PackageStream();
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  // The progress denominator: the expected size, else the announced length.
  void set_denominator(std::uint64_t bytes) { denominator_ = bytes; }
  // Told the byte count and the denominator after every block written.
  void on_block(std::function<void(std::uint64_t, std::uint64_t)> told) {
    on_block_ = std::move(told);
  }
  // Bytes as they arrive, in pieces of any size.
  void take(std::string_view chunk);
  // At the end of the body: the last, shorter block.
  void finish();

  std::uint64_t count() const { return count_; }
  // Lower-case hexadecimal SHA-256 of everything written; after finish().
  std::string hex_digest();

 private:
  void write_block();

  std::ostream& out_;
  std::function<void(int)> on_progress_;
  std::function<void(std::uint64_t, std::uint64_t)> on_block_;
  struct Digest;
  std::unique_ptr<Digest> digest_;
  std::string block_;
  std::uint64_t count_ = 0;
  std::uint64_t denominator_ = 0;
};

}  // namespace desktop_updater
