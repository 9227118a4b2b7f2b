#include <gtest/gtest.h>

#include <string>

#include "lan/device_id.hpp"

TEST(DeviceIdentity, JsonAnswers) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"device_id": "kptw4-0123456789ab"})", "KPTW4-0123456789AB"},
      {R"({"deviceId": "RS-QVWT4-00AABBCCDDEE"})", "RS-QVWT4-00AABBCCDDEE"},
      {R"({"device": "KPTW4-0123456789AB"})", "KPTW4-0123456789AB"},
      {R"({"device_id": "", "dev": "RS-QVWT4-00AABBCCDDEE"})", "RS-QVWT4-00AABBCCDDEE"},
      // empty values give way to the next field
      {R"({"device_id": null, "deviceId": false, "device": 0, "dev": "KPTW4-0123456789AB"})",
       "KPTW4-0123456789AB"},
      {R"({"device_id": [], "deviceId": {}, "device": 0.0, "dev": "KPTW4-0123456789AB"})",
       "KPTW4-0123456789AB"},
      // the first non-empty field decides
      {R"({"device_id": 123, "deviceId": "KPTW4-0123456789AB"})", ""},
      {R"({"device_id": "x", "deviceId": "KPTW4-0123456789AB"})", ""},
      {R"({"device_id": ["KPTW4-0123456789AB"]})", ""},
      {R"({"device_id": "KPTW4-0123456789AB "})", ""},
      {R"({"device_id": "KPTW4-0123456789ABC"})", ""},
      {R"({"device_id": "KPTW5-0123456789AB"})", ""},
      // an object never falls back to the text search
      {R"({"note": "Device: KPTW4-0123456789AB"})", ""},
      {R"({})", ""},
      // white space around the value is allowed, other text is not JSON
      {" \r\n{\"dev\": \"KPTW4-0123456789AB\"}\n", "KPTW4-0123456789AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_identity(c.raw), c.expected) << c.raw;
}

TEST(DeviceIdentity, TextAnswers) {
  struct Case {
    std::string raw;
    const char* expected;
  };
  const Case cases[] = {
      {"Model: X\r\nDevice ID : kptw4-0123456789ab", "KPTW4-0123456789AB"},
      {"mode=1;dev=KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"Device: RS-QVWT4-00aabbccddee\n", "RS-QVWT4-00AABBCCDDEE"},
      {"DEVICEID=KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"device_id: KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"  device\t id\t=\tKPTW4-0123456789AB,", "KPTW4-0123456789AB"},
      {"Device:\n  KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"x\n\n  ;Dev = KPTW4-0123456789AB;", "KPTW4-0123456789AB"},
      // the earliest place wins
      {"Device: KPTW4-000000000001\nDevice: KPTW4-000000000002", "KPTW4-000000000001"},
      {"Device: nothing\nDEV=KPTW4-000000000002", "KPTW4-000000000002"},
      // a line key that is not one of the forms, or not at a line start
      {"Device-ID: KPTW4-0123456789AB", ""},
      {"Model X Device: KPTW4-0123456789AB", ""},
      {"Serial: KPTW4-0123456789AB", ""},
      // the ID must end at a word boundary
      {"Device: KPTW4-0123456789ABC", ""},
      {"Device: KPTW4-0123456789AB_", ""},
      {"Device: KPTW4-0123456789AB设备", ""},
      {"Device: KPTW4-0123456789AB，ok", "KPTW4-0123456789AB"},
      {"Device: KPTW4-0123456789AB.", "KPTW4-0123456789AB"},
      // JSON that is not an object is read as text; so are JSON followed by
      // more text and JSON after a byte-order mark
      {"[\"x\"]\nDevice: KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"\"Device: KPTW4-0123456789AB\"", ""},
      {"\xEF\xBB\xBF{\"device_id\": \"KPTW4-0123456789AB\"}", ""},
      {"\xEF\xBB\xBF\nDevice: KPTW4-0123456789AB", "KPTW4-0123456789AB"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(device_identity(c.raw), c.expected) << c.raw;
}
