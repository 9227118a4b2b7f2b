#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Secure random bytes, comparison and hashing, from the system's own
// sources (the kernel and libcrypto; BCrypt on Windows).
namespace platform {

// Bytes from the system's cryptographically secure source.
std::string random_bytes(std::size_t count);

// Equal bytes, in a time that does not depend on where they differ. Both
// must have the same length (callers compare lengths first).
bool constant_time_equal(std::string_view a, std::string_view b);

// SHA-256 over a stream of pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32-byte digest; once, after the last update.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
