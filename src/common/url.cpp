/*
 * Takes URL references and form queries apart and writes queries back in form encoding. A
 * reference is cut in one pass from left to right, each component starting where the one before
 * ended; its authority can then be split further into host and port. The URL pieces stay
 * percent-encoded as written, whereas query names and values are decoded after splitting and
 * repaired to well-formed text. Components are copied into strings, so results do not depend on
 * the input staying alive.
 */
#include "common/url.hpp"

#include "common/ascii.hpp"
#include "common/utf8.hpp"

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The bounds test comes first, so the two digits are read only when they exist; "100%" keeps
    // its percent sign.
    if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Runs once over the finished bytes: decoding each escape alone would break characters of
  // several bytes, such as %E2%82%AC for "€".
  return utf8_with_replacement(bytes);
}

namespace {

// The first position at or after `from` that holds one of `set`, or npos.
// A byte-by-byte scan: find_first_of looks each byte up in the set with a
// call of its own, which counts on every request.
std::size_t first_of(std::string_view text, std::string_view set, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (char c : set) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

UrlParts split_url(std::string_view ref) {
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  UrlParts parts;
  std::size_t i = 0;
  // The first delimiter decides: in "a?b:c" it is "?", so the later colon makes no scheme and "a"
  // is the path.
  std::size_t scheme_end = first_of(ref, ":/?#");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && ref[scheme_end] == ':') {
    parts.scheme = std::string(ref.substr(0, scheme_end));
    i = scheme_end + 1;
  }
  if (ref.substr(i).starts_with("//")) {
    std::size_t end = first_of(ref, "/?#", i + 2);
    if (end == std::string_view::npos) end = ref.size();
    parts.authority = std::string(ref.substr(i + 2, end - i - 2));
    i = end;
  }
  std::size_t path_end = first_of(ref, "?#", i);
  if (path_end == std::string_view::npos) path_end = ref.size();
  parts.path = std::string(ref.substr(i, path_end - i));
  i = path_end;
  if (i < ref.size() && ref[i] == '?') {
    std::size_t end = ref.find('#', i);
    if (end == std::string_view::npos) end = ref.size();
    parts.query = std::string(ref.substr(i + 1, end - i - 1));
    i = end;
  }
  if (i < ref.size() && ref[i] == '#') parts.fragment = std::string(ref.substr(i + 1));
  return parts;
}

Authority split_authority(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  Authority result;
  std::size_t colon;
  if (authority.starts_with('[')) {
    // Without a closing bracket the whole text becomes the host and no port is looked for.
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      result.host = std::string(authority);
      return result;
    }
    result.host = std::string(authority.substr(0, close + 1));
    colon = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1
                                                                        : std::string_view::npos;
  } else {
    // With npos the substr below takes everything as host and the port stays absent; "h:" has a
    // port that is present but empty.
    colon = authority.rfind(':');
    result.host = std::string(authority.substr(0, colon));
  }
  if (colon != std::string_view::npos) result.port = std::string(authority.substr(colon + 1));
  return result;
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  // The equality lets an empty last item through once, where it is skipped; "a=1&&b=2&" gives just
  // two pairs.
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      std::string_view name = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
      // Name and value are decoded separately and last, so an escaped "&" or "=" cannot change how
      // the query was split.
      pairs.emplace_back(percent_decode(name, true), percent_decode(value, true));
    }
    start = end + 1;
  }
  return pairs;
}

std::optional<std::string> first_query_value(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string form_encode(const QueryPairs& pairs) {
  auto encode = [](std::string_view text, std::string& out) {
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // Views the single byte `c` as text of length 1, so each byte gets its own escape: "é"
        // becomes %C3%A9.
        out += hex_text(std::string_view(reinterpret_cast<const char*>(&c), 1), HexCase::Upper);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as a first-pair test because each pair writes at least its "=".
    if (!out.empty()) out += '&';
    encode(name, out);
    out += '=';
    encode(value, out);
  }
  return out;
}
