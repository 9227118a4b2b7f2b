// SHA-256 and the constant-time comparison, on both systems' own
// implementations (libcrypto, loaded at first use; BCrypt).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/crypto.hpp"

namespace {

// The loop variable is unsigned because a negative char would widen to ffffff80 or the like, and
// the buffer has room for just two digits and the end mark.
std::string hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

TEST(Sha256, KnownDigestsWhateverThePieces) {
  struct Case {
    std::vector<std::string> pieces;
    const char* digest;
  };
  // Passed as a single piece, to cover an input far longer than one 64-byte block.
  const std::string million(1000000, 'a');
  for (const auto& c : std::vector<Case>{
           {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {{million}, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
    platform::Sha256 hash;
    // An empty list never calls update, which must give the digest of empty input. Splitting
    // "abc", even with an empty piece, must not change the result.
    for (const auto& piece : c.pieces) hash.update(piece);
    EXPECT_EQ(hex(hash.finish()), c.digest);
  }
}

// Covers a difference in the last byte, in the first byte, and in length alone after an equal
// beginning.
TEST(ConstantTimeEqual, SameBytesOnly) {
  EXPECT_TRUE(platform::constant_time_equal("", ""));
  EXPECT_TRUE(platform::constant_time_equal("token", "token"));
  EXPECT_FALSE(platform::constant_time_equal("token", "tokem"));
  EXPECT_FALSE(platform::constant_time_equal("Token", "token"));
  EXPECT_FALSE(platform::constant_time_equal("token", "token2"));
}

}  // namespace
