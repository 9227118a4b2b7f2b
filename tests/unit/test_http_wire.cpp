#include <gtest/gtest.h>

#include "host/http_wire.hpp"

namespace {

// Statuses passed through from a device or the cloud keep their standard
// phrase on the status line; a code without one gets an empty phrase.
TEST(ReasonPhrase, StandardPhrasesAndEmptyForUnknownCodes) {
  struct Case {
    int status;
    const char* phrase;
  };
  const Case cases[] = {
      {100, "Continue"},
      {102, "Processing"},
      {200, "OK"},
      {207, "Multi-Status"},
      {226, "IM Used"},
      {305, "Use Proxy"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {407, "Proxy Authentication Required"},
      {418, "I'm a Teapot"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {431, "Request Header Fields Too Large"},
      {504, "Gateway Timeout"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {299, ""},
      {306, ""},
      {599, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::reason_phrase(c.status), c.phrase) << c.status;
  }
}

}  // namespace
