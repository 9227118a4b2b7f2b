#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// First `max_code_points` code points of UTF-8 text; never splits a sequence.
std::string cut_code_points(std::string_view text, std::size_t max_code_points);

bool valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting U+FFFD in place of each malformed part.
std::string utf8_with_replacement(std::string_view bytes);

// Percent-decodes to bytes, then reads them as UTF-8 with replacement.
// A "%" not followed by two hex digits stays as it is. With `plus_as_space`
// a "+" becomes a blank (form decoding), otherwise it stays a plus sign.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Splitting a URL reference by the regular expression of RFC 3986, appendix B.
// Absent components are nullopt; present but empty ones are "".
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
UrlParts split_url(std::string_view reference);

// Host and port of an authority ("user@host:port"); the port text is as
// written (possibly empty) or nullopt when there is no ":".
struct Authority {
  std::string host;
  std::optional<std::string> port;
};
Authority split_authority(std::string_view authority);

// A form-encoded query as ordered (name, value) pairs, "+" and %XX decoded;
// pairs with empty values are kept, so callers decide what empty means.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs parse_query(std::string_view query);
// The first value for `name`, or nullopt.
std::optional<std::string> first_query_value(const QueryPairs& pairs, std::string_view name);

// Form encoding of ordered pairs (space as "+", unreserved characters kept).
std::string form_encode(const QueryPairs& pairs);

// A decimal integer with an optional sign, white space at either end
// ignored; nullopt when it is not one. Values beyond the range of long long
// saturate, so a huge number still compares as huge.
std::optional<long long> parse_decimal(std::string_view text);

// Whether text may stand as a header value: no byte below 0x20 other than a
// tab, and no 0x7F, so it can neither end the line nor start another.
bool safe_header_value(std::string_view text);

std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string_view trim_ascii(std::string_view text);
