#include "updater/package_stream.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/messages.hpp"
#include "platform/crypto.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;

struct PackageStream::Digest {
  platform::Sha256 sha256;
};

namespace internal {

int download_progress(std::uint64_t count, std::uint64_t denominator) {
  // An unknown total stays at 0. The cap at 99 leaves 100 to the caller, which sets it once the
  // package is verified and renamed: 200 of 200 bytes still gives 99.
  if (denominator == 0) return 0;
  // count stays within UPDATE_MAX_BYTES, so count * 100 cannot overflow.
  return static_cast<int>(std::min<std::uint64_t>(count * 100 / denominator, 99));
}

}  // namespace internal

PackageStream::PackageStream(std::ostream& out, std::function<void(int)> on_progress)
    : out_(out), on_progress_(std::move(on_progress)), digest_(std::make_unique<Digest>()) {
  block_.reserve(DOWNLOAD_BLOCK_BYTES);
}

// Defined here because unique_ptr needs the complete Digest to delete it.
PackageStream::~PackageStream() = default;

void PackageStream::take(std::string_view chunk) {
  while (!chunk.empty()) {
    std::size_t room = DOWNLOAD_BLOCK_BYTES - block_.size();
    std::size_t piece = std::min(room, chunk.size());
    block_.append(chunk.substr(0, piece));
    chunk.remove_prefix(piece);
    if (block_.size() == DOWNLOAD_BLOCK_BYTES) write_block();
  }
}

void PackageStream::finish() {
  if (!block_.empty()) write_block();
  out_.flush();
  if (!out_) throw FileError(messages::UPDATE_WRITE_FAILED);
}

void PackageStream::write_block() {
  count_ += block_.size();
  if (count_ > UPDATE_MAX_BYTES) throw UpdateError(messages::UPDATE_OVER_128_MB);
  out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
  if (!out_) throw FileError(messages::UPDATE_WRITE_FAILED);
  digest_->sha256.update(block_);
  block_.clear();
  if (on_block_) on_block_(count_, denominator_);
  if (denominator_ > 0 && on_progress_) on_progress_(download_progress(count_, denominator_));
}

std::string PackageStream::hex_digest() {
  return hex_text(digest_->sha256.finish());
}

}  // namespace desktop_updater
