#include <gtest/gtest.h>

#include "lan/local_services.hpp"

TEST(PrivateIp, TextAddresses) {
  struct Case {
    const char* value;
    const char* expected;  // nullptr: not a private address
  };
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"172.31.255.254", "172.31.255.254"},
      {"10.0.0.1", "10.0.0.1"},
      {"172.16.0.1", "172.16.0.1"},
      // last octet 0 or 255, whatever the real network
      {"192.168.1.0", nullptr},
      {"192.168.1.255", nullptr},
      {"10.20.30.255", nullptr},
      {"172.16.0.0", nullptr},
      {"10.0.1.0", nullptr},
      // outside the three networks
      {"172.15.0.1", nullptr},
      {"172.32.0.1", nullptr},
      {"8.8.8.8", nullptr},
      {"127.0.0.1", nullptr},
      {"169.254.1.1", nullptr},
      {"192.169.0.1", nullptr},
      // not strict dotted decimal
      {" 192.168.1.5", nullptr},
      {"192.168.1.5 ", nullptr},
      {"192.168.1.5:80", nullptr},
      {"192.168.1.5/24", nullptr},
      {"::ffff:192.168.1.5", nullptr},
      {"", nullptr},
      {"192.168.1", nullptr},
      {"192.168.1.5.6", nullptr},
      {"192.168.1.256", nullptr},
      {"192.168.1.1000", nullptr},
      {"192.168..5", nullptr},
      {"192.168.001.010", nullptr},
      {"3232235530", nullptr},
      {"192.168.1.٣", nullptr},
  };
  for (const auto& c : cases) {
    auto got = private_ip(std::string_view(c.value));
    if (c.expected)
      EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.value;
    else
      EXPECT_FALSE(got) << c.value << " gave " << *got;
  }
}

TEST(PrivateIp, StoredJsonValues) {
  EXPECT_EQ(private_ip(Json::parse("3232235530")), "192.168.0.10");
  EXPECT_EQ(private_ip(Json(3232235530LL)), "192.168.0.10");
  EXPECT_EQ(private_ip(Json("10.1.2.3")), "10.1.2.3");
  for (const char* text : {"3232235520", "4294967296", "-1", "3232235530.0", "1.5", "true", "false",
                           "null", "[\"192.168.1.1\"]", "{}"})
    EXPECT_FALSE(private_ip(Json::parse(text))) << text;
}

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

TEST(OwnAddresses, PrivateOnesInResolverOrderAtMostFour) {
  EXPECT_EQ(
      own_private_addresses({"127.0.1.1", "192.168.5.7", "8.8.8.8", "192.168.5.7", "10.0.0.2"}),
      (std::vector<std::string>{"192.168.5.7", "10.0.0.2"}));
  EXPECT_EQ(own_private_addresses(
                {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
  EXPECT_TRUE(own_private_addresses({"127.0.0.1", "203.0.113.5"}).empty());
}
