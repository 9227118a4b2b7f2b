#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// ASCII text: case, blanks, decimal and hex digits, header-safe bytes.

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string_view trim_ascii(std::string_view text);

// A decimal digit; a word character (ASCII letter, digit or "_", as in
// regular expressions' \w without a locale).
bool is_digit_ascii(char c);
bool is_word_ascii(char c);

// Decimal digits only (no sign, no blank, nothing else), as a number;
// values beyond `limit` read as `limit`. nullopt for empty text or any
// other byte.
std::optional<std::uint64_t> parse_digits(
    std::string_view text, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// A decimal integer with an optional sign, white space at either end
// ignored; nullopt when it is not one. Values beyond the range of long long
// saturate, so a huge number still compares as huge.
std::optional<long long> parse_decimal(std::string_view text);

// The value of a hex digit of either case, or -1 for any other byte.
int hex_digit_value(char c);

// Two hex digits a byte, in lower case (digests, names) or upper case
// (percent-encoding).
enum class HexCase { Lower, Upper };
std::string hex_text(std::string_view bytes, HexCase letters = HexCase::Lower);

// Whether text may stand as a header value: no byte below 0x20 other than a
// tab, and no 0x7F, so it can neither end the line nor start another.
bool safe_header_value(std::string_view text);
