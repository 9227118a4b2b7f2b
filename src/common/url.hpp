#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// URLs: percent-decoding, splitting a reference and its authority, and form
// queries both ways.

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
