#include <gtest/gtest.h>

#include <string>

#include "common/url.hpp"

TEST(PercentDecode, BytesThenUtf8WithReplacement) {
  EXPECT_EQ(percent_decode("%2e%2e/x"), "../x");
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%E4%BD%A0"), "你");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(SplitUrl, FollowsTheAppendixBExpression) {
  UrlParts full = split_url("http://127.0.0.1:8765/api/x?a=1#f");
  EXPECT_EQ(full.scheme, "http");
  EXPECT_EQ(full.authority, "127.0.0.1:8765");
  EXPECT_EQ(full.path, "/api/x");
  EXPECT_EQ(full.query, "a=1");
  EXPECT_EQ(full.fragment, "f");

  UrlParts relative = split_url("/control/app.js?v=3");
  EXPECT_FALSE(relative.scheme);
  EXPECT_FALSE(relative.authority);
  EXPECT_EQ(relative.path, "/control/app.js");
  EXPECT_EQ(relative.query, "v=3");

  UrlParts network_path = split_url("//host/api/web/x");
  EXPECT_EQ(network_path.authority, "host");
  EXPECT_EQ(network_path.path, "/api/web/x");

  EXPECT_EQ(split_url("/a?").query, "");
  EXPECT_EQ(split_url("/a%3Fb").path, "/a%3Fb");
  // A fragment ends the path before any query; a colon after the first
  // slash names no scheme.
  UrlParts fragment = split_url("/a#b?c");
  EXPECT_EQ(fragment.path, "/a");
  EXPECT_FALSE(fragment.query);
  EXPECT_EQ(fragment.fragment, "b?c");
  UrlParts colon = split_url("/a:b?c#d");
  EXPECT_FALSE(colon.scheme);
  EXPECT_EQ(colon.path, "/a:b");
  EXPECT_EQ(colon.query, "c");
  EXPECT_EQ(colon.fragment, "d");
}

TEST(SplitAuthority, HostAndPortText) {
  EXPECT_EQ(split_authority("127.0.0.1:8765").host, "127.0.0.1");
  EXPECT_EQ(split_authority("127.0.0.1:8765").port, "8765");
  EXPECT_EQ(split_authority("127.0.0.1:").port, "");
  EXPECT_FALSE(split_authority("127.0.0.1").port);
  EXPECT_EQ(split_authority("u:p@[::1]:80").host, "[::1]");
  EXPECT_EQ(split_authority("u:p@[::1]:80").port, "80");
}

TEST(Query, ParseKeepsOrderAndFirstValueWins) {
  QueryPairs pairs = parse_query("ip=192.168.1.2&path=%2Fstatus%3Fx%3D1&ip=10.0.0.1&empty=&flag");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(first_query_value(pairs, "ip"), "192.168.1.2");
  EXPECT_EQ(first_query_value(pairs, "path"), "/status?x=1");
  EXPECT_EQ(first_query_value(pairs, "empty"), "");
  EXPECT_EQ(first_query_value(pairs, "flag"), "");
  EXPECT_FALSE(first_query_value(pairs, "missing"));
  EXPECT_EQ(form_encode({{"current_version", "1.3.035"}, {"q", "a b/ü"}}),
            "current_version=1.3.035&q=a+b%2F%C3%BC");
}
