/*
 * Pins down which values private_ip takes for a private IPv4 address, first as text and then as
 * stored JSON, where an integer can stand for an address as well. The last test covers
 * own_private_addresses, which reduces a list of address texts to the private ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/private_address.hpp"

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
    // A null expectation means the result must be empty. The message may dereference got because
    // gtest evaluates it only when the check fails, and then got holds a value.
    if (c.expected)
      EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.value;
    else
      EXPECT_FALSE(got) << c.value << " gave " << *got;
  }
}

TEST(PrivateIp, StoredJsonValues) {
  // 192 * 2^24 + 168 * 2^16 + 10 = 3232235530, so the integer reads as 192.168.0.10.
  EXPECT_EQ(private_ip(Json::parse("3232235530")), "192.168.0.10");
  EXPECT_EQ(private_ip(Json(3232235530LL)), "192.168.0.10");
  EXPECT_EQ(private_ip(Json("10.1.2.3")), "10.1.2.3");
  for (const char* text : {"3232235520", "4294967296", "-1", "3232235530.0", "1.5", "true", "false",
                           "null", "[\"192.168.1.1\"]", "{}"})
    EXPECT_FALSE(private_ip(Json::parse(text))) << text;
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
