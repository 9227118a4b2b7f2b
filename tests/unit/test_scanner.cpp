/*
 * Runs the Scanner's reads over a table of short texts, each from the front of a fresh Scanner. A
 * row's step performs one read and brings its result to an optional string through as_text or a
 * direct conversion, so that reads with different result types share one comparison. After the
 * read, the loop compares the text that is left, which shows that a failed read takes nothing. A
 * second test covers copying a Scanner to try another reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/scanner.hpp"

namespace {

// One read from the front of `text`: what it gave ("" for nothing, "-" for
// a failed read) and what it left.
struct Case {
  // Label for failure messages only; rows may share it, as the input text is printed beside it.
  const char* read;
  std::string_view text;
  std::function<std::optional<std::string>(Scanner&)> step;
  std::optional<std::string> expected;
  // For a row that expects a failed read this equals text: the position must not move.
  std::string_view left;
};

std::optional<std::string> as_text(std::optional<std::string_view> taken) {
  if (!taken) return std::nullopt;
  return std::string(*taken);
}

std::optional<std::string> as_text(std::optional<std::uint64_t> number) {
  if (!number) return std::nullopt;
  // The number is printed anew, so leading zeros vanish: "0042" is expected as "42".
  return std::to_string(*number);
}

std::optional<std::string> as_text(bool taken) {
  return taken ? std::optional<std::string>("yes") : std::nullopt;
}

}  // namespace

TEST(Scanner, EachReadTakesWhatItNamesOrNothing) {
  // Skipping cannot fail, it only counts. The result is therefore "0" rather than nullopt when no
  // space is in front.
  auto spaces = [](Scanner& s) { return std::optional(std::to_string(s.skip_spaces())); };
  auto line_spaces = [](Scanner& s) { return std::optional(std::to_string(s.skip_spaces(" \t"))); };
  auto word = [](Scanner& s) { return as_text(s.word(" ;")); };
  // Like skipping, this read has no failure: without digits in front it gives an empty text.
  auto digits = [](Scanner& s) { return std::optional(std::string(s.digits())); };
  auto number = [](Scanner& s) { return as_text(s.number()); };
  // The limits apply to the whole run of digits: "123" has three, more than two, so the read fails
  // and leaves all of it instead of taking "12".
  auto day = [](Scanner& s) { return as_text(s.number(1, 2)); };
  auto year = [](Scanner& s) { return as_text(s.number(2, 4)); };
  auto hex4 = [](Scanner& s) { return as_text(s.hex(4)); };
  auto leading_year = [](Scanner& s) { return as_text(s.leading_digits(4, 4)); };
  // Here the maximum cuts the run instead of refusing it: "123" gives "12" and leaves "3". Too few
  // digits still fail, as "203-01" does when four are wanted.
  auto leading_month = [](Scanner& s) { return as_text(s.leading_digits(1, 2)); };
  auto dash = [](Scanner& s) { return as_text(s.take_any("-/")); };
  auto quoted = [](Scanner& s) { return s.quoted_word(); };
  auto colon = [](Scanner& s) { return as_text(s.take(':')); };
  auto ssid = [](Scanner& s) { return as_text(s.take(std::string_view("SSID"))); };
  auto device = [](Scanner& s) { return as_text(s.take_ignoring_case("Device")); };
  // For number, nineteen nines still fit in 64 bits, whose largest value is 18446744073709551615,
  // while twenty do not and must fail rather than wrap round.
  const Case cases[] = {
      {"spaces", " \t\r\n x", spaces, "5", "x"},
      {"spaces", "x ", spaces, "0", "x "},
      {"line spaces", " \t\nx", line_spaces, "2", "\nx"},
      {"word", "name=v; next", word, "name=v", "; next"},
      {"word", "tail", word, "tail", ""},
      {"word", ";x", word, std::nullopt, ";x"},
      {"word", "", word, std::nullopt, ""},
      {"digits", "123abc", digits, "123", "abc"},
      {"digits", "abc", digits, "", "abc"},
      {"number", "0042:", number, "42", ":"},
      {"number", "9999999999999999999x", number, "9999999999999999999", "x"},
      {"number", "99999999999999999999", number, std::nullopt, "99999999999999999999"},
      {"number", "-1", number, std::nullopt, "-1"},
      {"number", "", number, std::nullopt, ""},
      {"day", "7 Jan", day, "7", " Jan"},
      {"day", "31st", day, "31", "st"},
      {"day", "123", day, std::nullopt, "123"},
      {"year", "1", year, std::nullopt, "1"},
      {"year", "2027", year, "2027", ""},
      {"year", "20271", year, std::nullopt, "20271"},
      {"leading digits", "20300101T", leading_year, "2030", "0101T"},
      {"leading digits", "203-01", leading_year, std::nullopt, "203-01"},
      {"leading digits", "1-01", leading_month, "1", "-01"},
      {"leading digits", "123", leading_month, "12", "3"},
      {"leading digits", "x1", leading_month, std::nullopt, "x1"},
      {"take any", "/01", dash, "yes", "01"},
      {"take any", "-01", dash, "yes", "01"},
      {"take any", ":01", dash, std::nullopt, ":01"},
      {"hex", "aF09rest", hex4, "aF09", "rest"},
      {"hex", "aF0", hex4, std::nullopt, "aF0"},
      {"hex", "aF0g", hex4, std::nullopt, "aF0g"},
      {"hex", "00000", hex4, "0000", "0"},
      {"quoted", R"("a b"; c)", quoted, "a b", "; c"},
      {"quoted", R"("say \"hi\" \\ ok")", quoted, R"(say "hi" \ ok)", ""},
      {"quoted", R"("")", quoted, "", ""},
      {"quoted", R"("open)", quoted, std::nullopt, R"("open)"},
      {"quoted", R"("ends in \)", quoted, std::nullopt, R"("ends in \)"},
      {"quoted", "bare", quoted, std::nullopt, "bare"},
      {"take", ": x", colon, "yes", " x"},
      {"take", "x:", colon, std::nullopt, "x:"},
      {"take", "SSID 1", ssid, "yes", " 1"},
      {"take", "ssid 1", ssid, std::nullopt, "ssid 1"},
      {"take", "SSI", ssid, std::nullopt, "SSI"},
      {"take ignoring case", "DEVICE ID", device, "yes", " ID"},
      {"take ignoring case", "devic", device, std::nullopt, "devic"},
      // Letters only: "[" is not "{" in another case.
      {"take ignoring case", "Devic[",
       [](Scanner& s) { return as_text(s.take_ignoring_case("devic{")); }, std::nullopt, "Devic["},
  };
  for (const auto& c : cases) {
    Scanner scan(c.text);
    // The step has to run before rest() and done() are looked at, since it moves scan.
    EXPECT_EQ(c.step(scan), c.expected) << c.read << " of \"" << c.text << '"';
    EXPECT_EQ(scan.rest(), c.left) << c.read << " of \"" << c.text << '"';
    EXPECT_EQ(scan.done(), c.left.empty());
  }
}

TEST(Scanner, ACopyTriesAnotherReadingFromTheSamePlace) {
  Scanner start("Device ID: x");
  // The copy has a position of its own. It takes "Device", the space and "ID" and ends at ": x",
  // while start still stands at the first letter, ready for a different reading.
  Scanner with_id = start;
  ASSERT_TRUE(with_id.take_ignoring_case("device"));
  with_id.skip_spaces();
  ASSERT_TRUE(with_id.take_ignoring_case("id"));
  EXPECT_EQ(with_id.rest(), ": x");
  EXPECT_EQ(start.rest(), "Device ID: x");
}
