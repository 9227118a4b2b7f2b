#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A cursor over text for the hand-written parsers. Each read takes what it
// names from the front and moves past it; a read that fails takes nothing,
// so a parser may try another reading from the same place (or from a copy:
// a Scanner is a plain value).
class Scanner {
 public:
  static constexpr std::string_view ASCII_SPACE = " \t\r\n\f\v";

  explicit Scanner(std::string_view text) : rest_(text) {}

  // What is still unread.
  std::string_view rest() const { return rest_; }
  bool done() const { return rest_.empty(); }

  // Skips the bytes of `spaces` that come next; says how many.
  std::size_t skip_spaces(std::string_view spaces = ASCII_SPACE);

  // Takes `c`, or `literal` as written, when it comes next.
  bool take(char c);
  bool take(std::string_view literal);
  // Takes `literal` when it comes next, its ASCII letters in either case.
  bool take_ignoring_case(std::string_view literal);
  // Takes one byte when it is one of `chars`.
  bool take_any(std::string_view chars);

  // The bytes up to the first of `stops` or the end; at least one.
  std::optional<std::string_view> word(std::string_view stops);

  // The decimal digits that come next, maybe none.
  std::string_view digits();
  // `min_digits` to `max_digits` decimal digits that no further digit
  // follows, as a number (19 digits always fit).
  std::optional<std::uint64_t> number(std::size_t min_digits = 1, std::size_t max_digits = 19);
  // The first `max_digits` (at least `min_digits`) of the decimal digits
  // that come next, as a number; further digits stay (20300101 as a year,
  // a month and a day).
  std::optional<std::uint64_t> leading_digits(std::size_t min_digits, std::size_t max_digits);

  // Exactly `count` hex digits of either case (what follows them is not
  // looked at).
  std::optional<std::string_view> hex(std::size_t count);

  // A value in double quotes, backslash escapes undone; nothing is taken
  // when the next byte is no quote or the closing quote is missing.
  std::optional<std::string> quoted_word();

 private:
  std::string_view rest_;
};
