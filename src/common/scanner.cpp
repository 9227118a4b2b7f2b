/*
 * Reads text from front to back through one view, rest_, which shrinks as bytes are accepted. Each
 * read measures or checks its match first and shortens rest_ only on success, so a parser can try
 * another reading after a failure. Returned views point into the scanned text, which must outlive
 * them; quoted_word builds a string instead, because undoing escapes changes the bytes.
 */
#include "common/scanner.hpp"

#include <algorithm>

#include "common/ascii.hpp"

std::size_t Scanner::skip_spaces(std::string_view spaces) {
  // When every remaining byte is in `spaces` the search gives npos, which min turns into the
  // remaining length.
  std::size_t count = std::min(rest_.find_first_not_of(spaces), rest_.size());
  rest_.remove_prefix(count);
  return count;
}

bool Scanner::take(char c) {
  if (rest_.empty() || rest_.front() != c) return false;
  rest_.remove_prefix(1);
  return true;
}

bool Scanner::take(std::string_view literal) {
  if (!rest_.starts_with(literal)) return false;
  rest_.remove_prefix(literal.size());
  return true;
}

bool Scanner::take_ignoring_case(std::string_view literal) {
  if (rest_.size() < literal.size() || !iequals_ascii(rest_.substr(0, literal.size()), literal))
    return false;
  rest_.remove_prefix(literal.size());
  return true;
}

bool Scanner::take_any(std::string_view chars) {
  if (rest_.empty() || chars.find(rest_.front()) == std::string_view::npos) return false;
  rest_.remove_prefix(1);
  return true;
}

std::optional<std::string_view> Scanner::word(std::string_view stops) {
  // With no stop ahead the word runs to the end; a stop right at the front makes the length zero
  // and the read fails.
  std::size_t length = std::min(rest_.find_first_of(stops), rest_.size());
  if (length == 0) return std::nullopt;
  std::string_view taken = rest_.substr(0, length);
  rest_.remove_prefix(length);
  return taken;
}

std::string_view Scanner::digits() {
  std::size_t length = 0;
  while (length < rest_.size() && is_digit_ascii(rest_[length])) ++length;
  std::string_view taken = rest_.substr(0, length);
  rest_.remove_prefix(length);
  return taken;
}

std::optional<std::uint64_t> Scanner::number(std::size_t min_digits, std::size_t max_digits) {
  // digits() moves past its run at once, so it works on a copy that replaces this scanner only
  // once the length fits. With a maximum of 4, "20300101" is refused whole, while leading_digits
  // takes 2030.
  Scanner ahead = *this;
  std::string_view run = ahead.digits();
  if (run.size() < min_digits || run.size() > max_digits || run.empty()) return std::nullopt;
  *this = ahead;
  return parse_digits(run);
}

std::optional<std::uint64_t> Scanner::leading_digits(std::size_t min_digits,
                                                     std::size_t max_digits) {
  std::size_t length = 0;
  while (length < max_digits && length < rest_.size() && is_digit_ascii(rest_[length])) ++length;
  // A run of no digits fails even when `min_digits` is 0.
  if (length < min_digits || length == 0) return std::nullopt;
  auto value = parse_digits(rest_.substr(0, length));
  rest_.remove_prefix(length);
  return value;
}

std::optional<std::string_view> Scanner::hex(std::size_t count) {
  if (rest_.size() < count) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    if (hex_digit_value(rest_[i]) < 0) return std::nullopt;
  }
  std::string_view taken = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return taken;
}

std::optional<std::string> Scanner::quoted_word() {
  if (rest_.empty() || rest_.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < rest_.size(); ++i) {
    if (rest_[i] == '"') {
      rest_.remove_prefix(i + 1);
      return value;
    }
    // Steps onto the escaped byte, which is then added as it stands: \" does not close the value,
    // and \n gives a plain n.
    if (rest_[i] == '\\' && ++i == rest_.size()) return std::nullopt;
    value += rest_[i];
  }
  return std::nullopt;
}
