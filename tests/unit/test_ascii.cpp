/*
 * Pins the ASCII helpers with literal inputs and expected results, without a fixture or shared
 * state. The number parsers are checked for what they refuse and where they saturate, the text
 * helpers for leaving bytes beyond ASCII alone. The loops print the input on failure, since one
 * line stands for many cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.hpp"

TEST(ParseDecimal, SignsSpacesAndSaturation) {
  EXPECT_EQ(parse_decimal(" 42 "), 42);
  EXPECT_EQ(parse_decimal("+7"), 7);
  EXPECT_EQ(parse_decimal("-1"), -1);
  EXPECT_EQ(parse_decimal("000"), 0);
  EXPECT_EQ(parse_decimal("99999999999999999999999"), std::numeric_limits<long long>::max());
  // Only the sign of the negative overflow is pinned, not the exact limit.
  EXPECT_LT(*parse_decimal("-99999999999999999999999"), 0);
  for (const char* bad : {"", " ", "abc", "1.5", "1e3", "--1", "0x10", "1 2"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}

TEST(ParseDigits, DigitsOnlyAndSaturatingAtTheLimit) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t limit;
    std::optional<std::uint64_t> expected;
  };
  // The limit is a ceiling, not a refusal: under 99, "100" gives 99 and "98" stays 98. Spaces and
  // signs, which parse_decimal takes, are refused here.
  const Case cases[] = {
      {"0", MAX, 0},
      {"007", MAX, 7},
      {"18446744073709551615", MAX, MAX},
      {"18446744073709551616", MAX, MAX},
      {"99999999999999999999999", MAX, MAX},
      {"100", 99, 99},
      {"99", 99, 99},
      {"98", 99, 98},
      {"", MAX, std::nullopt},
      {" 1", MAX, std::nullopt},
      {"+1", MAX, std::nullopt},
      {"-1", MAX, std::nullopt},
      {"1a", MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_digits(c.text, c.limit), c.expected) << c.text;
}

TEST(HexText, TwoDigitsAByteInEitherCase) {
  // The length 4 is needed: without it the string would end at its first byte, a zero, and be
  // empty.
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xa5\xff", 4), HexCase::Upper), "000FA5FF");
  EXPECT_EQ(hex_text(""), "");
  for (char c : std::string("09afAF")) EXPECT_GE(hex_digit_value(c), 0) << c;
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('A'), 10);
  // Apart from the space, these are the direct neighbours of the valid ranges, so a bound that is
  // off by one shows here.
  for (char c : std::string("gG/:@` ")) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(IequalsAscii, CaseOfAsciiLettersOnly) {
  EXPECT_TRUE(iequals_ascii("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(iequals_ascii("", ""));
  EXPECT_FALSE(iequals_ascii("Host", "Hos"));
  EXPECT_FALSE(iequals_ascii("Hos", "Host"));
  EXPECT_FALSE(iequals_ascii("a", "b"));
  // Bytes beyond ASCII compare as they are: no locale folds them.
  EXPECT_TRUE(iequals_ascii("\xC3\x9C", "\xC3\x9C"));
  // 9C and BC differ by 0x20, the distance between ASCII cases, so folding by that bit alone would
  // wrongly match them.
  EXPECT_FALSE(iequals_ascii("\xC3\x9C", "\xC3\xBC"));
  EXPECT_FALSE(iequals_ascii("[", "{"));
  EXPECT_FALSE(iequals_ascii("@", "`"));
}

TEST(CaseAndClassesOfAscii, LettersDigitsAndUnderscoreOnlyNoLocale) {
  EXPECT_EQ(to_upper_ascii("kptw4-00ab_Cd"), "KPTW4-00AB_CD");
  // The neighbours of the letters and bytes beyond ASCII stay as they are.
  EXPECT_EQ(to_upper_ascii("@[`{\xC3\xBC"), "@[`{\xC3\xBC");
  EXPECT_EQ(to_lower_ascii("@[`{\xC3\x9C"), "@[`{\xC3\x9C");
  for (char c : std::string("09azAZ_")) EXPECT_TRUE(is_word_ascii(c)) << c;
  for (char c : std::string("/:@[`{-. \xC3\xBC")) EXPECT_FALSE(is_word_ascii(c)) << c;
  for (char c : std::string("0123456789")) EXPECT_TRUE(is_digit_ascii(c)) << c;
  // 0xD9 is negative where char is signed; the check must hold there too.
  for (char c : std::string("/:aA \xD9")) EXPECT_FALSE(is_digit_ascii(c)) << c;
}

TEST(TrimAscii, SpacesTabsAndLineEndsAtBothEnds) {
  struct Trim {
    std::string_view text, trimmed;
  };
  const Trim trims[] = {
      {"  close\t", "close"},     {"\r\n\f\vx y\v", "x y"}, {" \t ", ""}, {"", ""}, {"a", "a"},
      {"\x01a\x01", "\x01a\x01"},
  };
  for (const auto& t : trims) EXPECT_EQ(trim_ascii(t.text), t.trimmed) << t.text;
}
