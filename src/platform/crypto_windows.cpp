// Random bytes, comparison and SHA-256 from BCrypt.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/crypto.hpp"

namespace platform {

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A null provider is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("secure random source failed");
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time, not the lengths; equal sizes also keep b[i]
  // in range.
  if (a.size() != b.size()) return false;
  // Every byte is looked at; the volatile store keeps the compiler from
  // stopping at the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // XOR gives 0 only for equal bytes and OR never clears a bit: 'a' against 'c' is 0x61 ^ 0x63 =
    // 0x02, which stays set to the end.
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it came from. This also runs when the Sha256 constructor
  // throws, since state_ is built by then, so either handle may be null.
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The || stops at the first failure, so no hash is created from a provider that did not open.
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          ::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCrypt takes at most 4 GiB per call.
  constexpr std::size_t PIECE = 1u << 30;
  // 2.5 GiB goes in as 1, 1 and 0.5 GiB; empty input makes no call.
  for (std::size_t done = 0; done < bytes.size(); done += PIECE) {
    std::size_t length = std::min(PIECE, bytes.size() - done);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, data, static_cast<ULONG>(length), 0))) {
      throw std::runtime_error("SHA-256 computation failed");
    }
  }
}

std::string Sha256::finish() {
  // BCryptFinishHash wants exactly the digest's size, 32 raw bytes. The hash takes no more data
  // afterwards, so one object gives one digest.
  std::string digest(32, '\0');
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                         static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("SHA-256 computation failed");
  }
  return digest;
}

}  // namespace platform
