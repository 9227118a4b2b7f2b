#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace cloud {

// Unix seconds of a UTC date and time (proleptic Gregorian calendar).
std::int64_t unix_time(int year, int month, int day, int hour, int minute, int second);

// Days in a month of a year.
int days_in_month(int year, int month);

// The Expires date of a Set-Cookie header, read by the loose algorithm of
// RFC 6265 section 5.1.1 that browsers use; nullopt when it is no date.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

}  // namespace cloud
