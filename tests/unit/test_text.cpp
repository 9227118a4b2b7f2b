/*
 * Covers the text helpers: cutting and checking UTF-8, percent and form encoding, splitting URLs
 * and authorities, ASCII comparison and trimming, JSON output and decimal parsing. Each test feeds
 * literals to one helper or a related pair and shares no state with the others. Many expectations
 * turn on the difference between a part that is absent, an empty optional, and one that is present
 * but empty.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/json.hpp"
#include "common/text.hpp"

TEST(CutCodePoints, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The emoji takes four bytes but counts as one character, so a limit of 2 keeps "a" and the
  // emoji, five bytes in all. Its literal ends before "b" because b is a hex digit and would
  // otherwise be read into the \x80 escape.
  const Case cases[] = {
      {std::string(300, 'a'), 180, std::string(180, 'a')},
      {"短文本", 180, "短文本"},
      {"请求超时请核对", 3, "请求超"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_code_points(c.text, c.limit), c.expected) << c.text;
}

TEST(PercentDecode, BytesThenUtf8WithReplacement) {
  EXPECT_EQ(percent_decode("%2e%2e/x"), "../x");
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  // A plus sign turns into a space only when the second argument asks for it; by default it stays.
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%E4%BD%A0"), "你");
  // The lone byte FF is not UTF-8 and becomes U+FFFD, written EF BF BD. Escapes that are malformed
  // or cut short, as in the next check, stay as they were.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // The expected text is built with a length, because a "\0" literal would compare as an empty
  // string.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(valid_utf8("plain 文字"));
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(valid_utf8("\xE4\xBD"));      // cut short
  // The two bytes of a character cut short give one replacement together, whereas C0 and AF below,
  // neither of which can start a character, give one each.
  EXPECT_EQ(utf8_with_replacement("a\xE4\xBD"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_with_replacement("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SplitUrl, FollowsTheAppendixBExpression) {
  UrlParts full = split_url("http://127.0.0.1:8765/api/x?a=1#f");
  EXPECT_EQ(full.scheme, "http");
  EXPECT_EQ(full.authority, "127.0.0.1:8765");
  EXPECT_EQ(full.path, "/api/x");
  EXPECT_EQ(full.query, "a=1");
  EXPECT_EQ(full.fragment, "f");

  UrlParts relative = split_url("/control/app.js?v=3");
  // No scheme is an empty optional, not an empty text.
  EXPECT_FALSE(relative.scheme);
  EXPECT_FALSE(relative.authority);
  EXPECT_EQ(relative.path, "/control/app.js");
  EXPECT_EQ(relative.query, "v=3");

  UrlParts network_path = split_url("//host/api/web/x");
  EXPECT_EQ(network_path.authority, "host");
  EXPECT_EQ(network_path.path, "/api/web/x");

  // The question mark alone makes the query present though empty; an absent query would not equal
  // "".
  EXPECT_EQ(split_url("/a?").query, "");
  // Splitting does not decode: %3F stays in the path and starts no query.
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

TEST(AsciiText, CaseInsensitiveEqualityAndTrimming) {
  struct Pair {
    std::string_view a, b;
    bool equal;
  };
  // Only A-Z meet their lower case: the bytes 32 apart elsewhere ('@' and
  // '`', '[' and '{') and non-ASCII bytes stay different.
  const Pair pairs[] = {
      {"Content-Length", "content-length", true},
      {"TRANSFER-ENCODING", "Transfer-Encoding", true},
      {"", "", true},
      {"Host", "Hos", false},
      {"Hos", "Host", false},
      {"@", "`", false},
      {"[x]", "{x}", false},
      {"\xC4", "\xE4", false},
  };
  for (const auto& p : pairs) EXPECT_EQ(iequals_ascii(p.a, p.b), p.equal) << p.a << " / " << p.b;

  struct Trim {
    std::string_view text, trimmed;
  };
  const Trim trims[] = {
      {"  close\t", "close"},     {"\r\n\f\vx y\v", "x y"}, {" \t ", ""}, {"", ""}, {"a", "a"},
      {"\x01a\x01", "\x01a\x01"},
  };
  // Form feed and vertical tab are trimmed too, but other control bytes such as 01 are not.
  for (const auto& t : trims) EXPECT_EQ(trim_ascii(t.text), t.trimmed) << t.text;
}

TEST(SplitAuthority, HostAndPortText) {
  EXPECT_EQ(split_authority("127.0.0.1:8765").host, "127.0.0.1");
  EXPECT_EQ(split_authority("127.0.0.1:8765").port, "8765");
  // A colon with nothing after it gives an empty port, no colon gives none.
  EXPECT_EQ(split_authority("127.0.0.1:").port, "");
  EXPECT_FALSE(split_authority("127.0.0.1").port);
  // Everything up to the @ is dropped, and the colons inside the brackets do not end the host.
  EXPECT_EQ(split_authority("u:p@[::1]:80").host, "[::1]");
  EXPECT_EQ(split_authority("u:p@[::1]:80").port, "80");
}

TEST(Query, ParseKeepsOrderAndFirstValueWins) {
  QueryPairs pairs = parse_query("ip=192.168.1.2&path=%2Fstatus%3Fx%3D1&ip=10.0.0.1&empty=&flag");
  // Both ip entries count, so nothing is merged while parsing; first_query_value makes the choice
  // later. A name without an equals sign, like flag, gets an empty value.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(first_query_value(pairs, "ip"), "192.168.1.2");
  EXPECT_EQ(first_query_value(pairs, "path"), "/status?x=1");
  EXPECT_EQ(first_query_value(pairs, "empty"), "");
  EXPECT_EQ(first_query_value(pairs, "flag"), "");
  EXPECT_FALSE(first_query_value(pairs, "missing"));
  // ü goes out as its two UTF-8 bytes, C3 and BC, and a space as a plus sign.
  EXPECT_EQ(form_encode({{"current_version", "1.3.035"}, {"q", "a b/ü"}}),
            "current_version=1.3.035&q=a+b%2F%C3%BC");
}

TEST(JsonWriting, OneLineIndentedAndCompact) {
  Json value{
      {"ok", true}, {"name", "屏幕"}, {"list", Json::array({1, "x"})}, {"empty", Json::object()}};
  // The keys come out as they were put in, not sorted, and text outside ASCII is not escaped.
  EXPECT_EQ(json_line(value), R"({"ok": true, "name": "屏幕", "list": [1, "x"], "empty": {}})");
  EXPECT_EQ(json_compact(value), R"({"ok":true,"name":"屏幕","list":[1,"x"],"empty":{}})");
  EXPECT_EQ(json_indented(Json{{"app", "A"}, {"pid", 7}}), "{\n  \"app\": \"A\",\n  \"pid\": 7\n}");
  EXPECT_THROW(parse_json("{"), std::exception);
}

TEST(ParseDecimal, SignsSpacesAndSaturation) {
  EXPECT_EQ(parse_decimal(" 42 "), 42);
  EXPECT_EQ(parse_decimal("+7"), 7);
  EXPECT_EQ(parse_decimal("-1"), -1);
  EXPECT_EQ(parse_decimal("000"), 0);
  EXPECT_EQ(parse_decimal("99999999999999999999999"), std::numeric_limits<long long>::max());
  // Only the sign is checked for the low end, but the dereference also needs a value: too many
  // digits must not count as unreadable.
  EXPECT_LT(*parse_decimal("-99999999999999999999999"), 0);
  for (const char* bad : {"", " ", "abc", "1.5", "1e3", "--1", "0x10", "1 2"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}
