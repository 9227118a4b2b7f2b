/*
 * Checks and repairs UTF-8, takes URLs and form queries apart and puts queries back together, and
 * handles small ASCII jobs such as trimming and reading integers. The functions share no state and
 * work on the views they are given. Query parsing splits the raw text first, then sends each name
 * and value through percent decoding, which ends in UTF-8 replacement, so decoded pairs are
 * well-formed UTF-8 whatever came in. ASCII tests compare byte ranges directly and so do not
 * depend on the locale.
 */
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte has a narrower range after some leads: below 0xA0, E0 would encode a value
    // that fits in two bytes, and above 0x9F, ED would encode a surrogate (U+D800 to U+DFFF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 followed by less than 0x90 would be overlong, and F4 followed by more than 0x8F would
    // pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, since a sequence cut off by the end of the
  // text would be read out of bounds.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// How many bytes of a malformed sequence make one replacement character:
// the longest prefix of a valid sequence (the "maximal subpart" rule).
std::size_t malformed_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  std::size_t expected = (lead >= 0xC2 && lead <= 0xDF)   ? 2
                         : (lead >= 0xE0 && lead <= 0xEF) ? 3
                         : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                          : 1;
  // Starts at 1, so the caller moves forward even on a byte that can start nothing. E2 82 41 gives
  // 2: one replacement stands for E2 82 and the 41 is read afresh as "A". ED A0 80 gives 1, as A0
  // is out of range after ED.
  std::size_t k = 1;
  for (; k < expected && i + k < s.size(); ++k) {
    unsigned char low = 0x80, high = 0xBF;
    if (k == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (byte(i + k) < low || byte(i + k) > high) break;
  }
  return k;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string cut_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < max_code_points) {
    std::size_t length = utf8_sequence_length(text, i);
    // A malformed byte counts as one code point and is kept, so the cut neither stalls nor repairs
    // the text.
    i += length ? length : 1;
    ++count;
  }
  return std::string(text.substr(0, i));
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8_sequence_length(bytes, i);
    if (!length) return false;
    i += length;
  }
  return true;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8_sequence_length(bytes, i);
    if (length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // U+FFFD written as its three UTF-8 bytes; the output can therefore outgrow the reserved
      // size.
      out += "\xEF\xBF\xBD";
      i += malformed_length(bytes, i);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end is copied as
    // it is.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Replacement waits until all bytes are decoded, because one character may be spread over
  // several escapes: %C3%A9 is a single "é".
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
    // Only "#" ends the query, so a further "?" belongs to it.
    std::size_t end = ref.find('#', i);
    if (end == std::string_view::npos) end = ref.size();
    parts.query = std::string(ref.substr(i + 1, end - i - 1));
    i = end;
  }
  if (i < ref.size() && ref[i] == '#') parts.fragment = std::string(ref.substr(i + 1));
  return parts;
}

Authority split_authority(std::string_view authority) {
  // Cuts at the last "@", so user information that itself holds an "@" is dropped whole.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  Authority result;
  std::size_t colon;
  // The colons inside brackets belong to the address, so the port is looked for only right after
  // "]". "[::1]:80" gives the host "[::1]", brackets kept, and the port "80".
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      result.host = std::string(authority);
      return result;
    }
    result.host = std::string(authority.substr(0, close + 1));
    colon = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1
                                                                        : std::string_view::npos;
  } else {
    colon = authority.rfind(':');
    // Without a colon the count is npos, which takes the whole text as host.
    result.host = std::string(authority.substr(0, colon));
  }
  if (colon != std::string_view::npos) result.port = std::string(authority.substr(colon + 1));
  return result;
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  // `start` may equal the size, after a final "&" or for an empty query; that round finds an empty
  // item, and the next `start` lies past the end and stops the loop.
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      // Splits at the first "=", so "a=b=c" has the value "b=c"; an item without "=" is all name,
      // with an empty value.
      std::string_view name = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
      // Decoding comes after the splitting, so that an encoded %26 or %3D stays data and separates
      // nothing.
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
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text, std::string& out) {
    // The byte must be unsigned here, or c >> 4 could be a negative index into HEX.
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value writes "=", so `out` is empty only before the first
    // pair.
    if (!out.empty()) out += '&';
    encode(name, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

std::optional<long long> parse_decimal(std::string_view text) {
  text = trim_ascii(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // from_chars stops quietly at the first byte that is no digit and accepts a minus sign of its
  // own; this check refuses "12x" and "--5" beforehand.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t first = text.find_first_not_of('0');
  // Text of zeros only has no first significant digit, and npos must not reach the pointer
  // arithmetic below.
  if (first == std::string_view::npos) return 0;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data() + first, text.data() + text.size(), value);
  // from_chars leaves `value` unchanged when out of range, so it would still be 0. The largest
  // value can also be negated without overflow, so huge negative numbers end at its negative.
  if (ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<long long>::max();
  }
  return negative ? -value : value;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The form with both end positions also compares lengths, so a mere prefix is not equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_ascii(std::string_view text) {
  // The result is a view into the same text and is valid only as long as that text.
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool safe_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // With a signed char, bytes from 0x80 up would count as below 0x20, and UTF-8 text would be
    // refused.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}
