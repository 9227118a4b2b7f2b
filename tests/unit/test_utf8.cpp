#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"

TEST(CutCodePoints, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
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

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(valid_utf8("plain 文字"));
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(valid_utf8("\xE4\xBD"));      // cut short
  EXPECT_EQ(utf8_with_replacement("a\xE4\xBD"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_with_replacement("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
