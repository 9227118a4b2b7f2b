/*
 * Turns the loosely written date of a cookie's Expires attribute into Unix seconds. The text is
 * cut into tokens, and each token fills the first still empty field it fits: clock, day, month,
 * then year. After the ranges are checked, the fields go through plain calendar arithmetic,
 * without the system's time zone or locale data.
 */
#include "cloud/cookie_date.hpp"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "common/scanner.hpp"

namespace cloud {

// Counts days in 400-year eras of 146097 days, then shifts the origin to 1970. For 1970-01-01, y
// is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 gives day 0.
std::int64_t unix_time(int year, int month, int day, int hour, int minute, int second) {
  // Days from civil, after Howard Hinnant's algorithm.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted first to round down: -1 gives
  // era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March is month 0 and February month 11, which puts the leap day at the end of the counted
  // year.
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12, as it indexes the table unchecked.
  return month == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

namespace {

bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// min..max digits at the front of a token, which must not go on with a digit.
std::optional<int> leading_number(Scanner& scan, std::size_t min, std::size_t max) {
  auto number = scan.number(min, max);
  if (!number) return std::nullopt;
  return static_cast<int>(*number);
}

struct Clock {
  int hour, minute, second;
};

// hms-time = time-field ":" time-field ":" time-field, then anything
// that does not start with a digit.
std::optional<Clock> read_clock(std::string_view token) {
  Clock clock{};
  int* fields[] = {&clock.hour, &clock.minute, &clock.second};
  Scanner scan(token);
  for (int i = 0; i < 3; ++i) {
    auto number = leading_number(scan, 1, 2);
    if (!number) return std::nullopt;
    *fields[i] = *number;
    // A bare number such as "12" stops here, and the caller goes on to try it as a day.
    if (i < 2 && !scan.take(':')) return std::nullopt;
  }
  return clock;
}

std::optional<int> read_month(std::string_view token) {
  static constexpr std::array<const char*, 12> MONTHS{"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  std::string prefix;
  for (std::size_t i = 0; i < 3; ++i)
    prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
  for (std::size_t i = 0; i < MONTHS.size(); ++i) {
    if (prefix == MONTHS[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a delimiter, so the last token is kept too. A colon is not
    // one, which holds "08:49:37" together.
    if (i == text.size() || is_delimiter(static_cast<unsigned char>(text[i]))) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }

  std::optional<Clock> clock;
  std::optional<int> day, month, year;
  for (std::string_view token : tokens) {
    if (!clock && (clock = read_clock(token))) continue;
    if (!day) {
      Scanner scan(token);
      if (auto number = leading_number(scan, 1, 2)) {
        day = number;
        continue;
      }
    }
    if (!month && (month = read_month(token))) continue;
    if (!year) {
      Scanner scan(token);
      if (auto number = leading_number(scan, 2, 4)) year = number;
    }
  }
  if (!clock || !day || !month || !year) return std::nullopt;
  // 94 becomes 1994 and 25 becomes 2025. A year from 100 to 999 stays as it is and falls to the
  // 1601 limit below.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  if (*year < 1601 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (clock->hour > 23 || clock->minute > 59 || clock->second > 59) return std::nullopt;
  return unix_time(*year, *month, *day, clock->hour, clock->minute, clock->second);
}

}  // namespace cloud
