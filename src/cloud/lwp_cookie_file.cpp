#include "cloud/lwp_cookie_file.hpp"

#include <charconv>
#include <cstdio>

#include "cloud/cookie_date.hpp"
#include "common/ascii.hpp"
#include "common/scanner.hpp"

namespace cloud {

namespace {

constexpr std::string_view MAGIC = "#LWP-Cookies-";
constexpr std::string_view LINE_START = "Set-Cookie3:";

// --- reading ---------------------------------------------------------------

struct Word {
  std::string name;
  std::optional<std::string> value;
};

// "name=value; attr; attr=value, next=cookie": groups of words, split the
// way the format's readers split header words (values may be quoted).
std::vector<std::vector<Word>> split_header_words(std::string_view text) {
  std::vector<std::vector<Word>> groups;
  std::vector<Word> words;
  constexpr std::string_view TOKEN_END = "= \t\r\n\f\v;,";
  constexpr std::string_view VALUE_END = " \t\r\n\f\v;,";
  constexpr std::string_view JUNK = "= \t\r\n\f\v;";
  Scanner scan(text);
  while (!scan.done()) {
    scan.skip_spaces();
    if (auto name = scan.word(TOKEN_END)) {
      Word word{std::string(*name), std::nullopt};
      Scanner after = scan;
      after.skip_spaces();
      if (after.take('=')) {
        after.skip_spaces();
        word.value = after.quoted_word();
        if (!word.value) word.value = std::string(after.word(VALUE_END).value_or(""));
        scan = after;
      }
      words.push_back(std::move(word));
    } else if (scan.take(',')) {
      if (!words.empty()) groups.push_back(std::move(words));
      words.clear();
    } else {
      scan.skip_spaces(JUNK);
    }
  }
  if (!words.empty()) groups.push_back(std::move(words));
  return groups;
}

// The writer leaves out an empty comment, as the format's own writers do,
// so an empty one read counts as none.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  return value && !value->empty() ? value : std::nullopt;
}

// The first word is the cookie itself, even if it is called "path" or "domain"; only later words
// are attributes. Their names match in any case, and a repeated one overwrites the earlier.
std::optional<Cookie> cookie_from_words(const std::vector<Word>& words) {
  Cookie cookie;
  cookie.name = words.front().name;
  cookie.value = words.front().value.value_or("");
  std::optional<std::string> domain, path, expires, version;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const Word& word = words[i];
    std::string key = to_lower_ascii(word.name);
    if (key == "port_spec") {
      cookie.port_specified = true;
    } else if (key == "path_spec") {
      cookie.path_specified = true;
    } else if (key == "domain_dot") {
      cookie.domain_initial_dot = true;
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "discard") {
      cookie.discard = true;
    } else if (key == "version") {
      version = word.value;
    } else if (key == "port") {
      cookie.port = word.value;
    } else if (key == "path") {
      path = word.value;
    } else if (key == "domain") {
      domain = word.value;
    } else if (key == "expires") {
      expires = word.value;
    } else if (key == "comment") {
      cookie.comment = non_empty(word.value);
    } else if (key == "commenturl") {
      cookie.comment_url = non_empty(word.value);
    } else {
      // Unknown attributes keep their original spelling, so they are written back as they were
      // read.
      cookie.rest[word.name] = word.value;
    }
  }
  // Both are part of the jar's key. A bare "domain" or "path" without a value counts as missing.
  if (!domain || !path) return std::nullopt;
  cookie.domain = *domain;
  // The file has no field for this; the leading dot that set_cookie gives domain cookies carries
  // it.
  cookie.domain_specified = cookie.domain.starts_with('.');
  cookie.path = *path;
  if (version) {
    auto [end, error] =
        std::from_chars(version->data(), version->data() + version->size(), cookie.version);
    // The whole text must be a number: "1x" stops early and the cookie is skipped.
    if (error != std::errc() || end != version->data() + version->size()) return std::nullopt;
  }
  if (expires) cookie.expires = parse_lwp_time(*expires);
  // An expiry that is missing or unreadable makes it a session cookie instead of losing it.
  if (!cookie.expires) cookie.discard = true;
  return cookie;
}

// Up to `max` digits (at least `min`) from the front, as an int.
std::optional<int> small_number(Scanner& scan, std::size_t min, std::size_t max) {
  auto number = scan.leading_digits(min, max);
  if (!number) return std::nullopt;
  return static_cast<int>(*number);
}

// --- writing ---------------------------------------------------------------

std::string quoted(std::string_view value) {
  bool token = !value.empty();
  for (char c : value) {
    if (!is_word_ascii(c)) token = false;
  }
  if (token) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// With nullopt the name stands alone as a flag, the form cookie_from_words reads for "secure" or
// "discard".
void append(std::string& line, std::string_view name, const std::optional<std::string>& value) {
  line += "; ";
  line += name;
  if (value) line += "=" + quoted(*value);
}

bool representable(const Cookie& cookie) {
  auto clean = [](std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
  };
  auto clean_optional = [&](const std::optional<std::string>& text) {
    return !text || clean(*text);
  };
  // A nameless cookie would read back as one named after its value.
  if (cookie.name.empty()) return false;
  if (!clean(cookie.name) || !clean(cookie.value) || !clean(cookie.domain) || !clean(cookie.path))
    return false;
  // Every field the line holds, or one line would become two.
  if (!clean_optional(cookie.port) || !clean_optional(cookie.comment) ||
      !clean_optional(cookie.comment_url))
    return false;
  for (const auto& [name, value] : cookie.rest) {
    if (!clean(name) || (value && !clean(*value))) return false;
  }
  return true;
}

// A minimal session cookie gives: Set-Cookie3: id=abc; path="/"; domain="example.com"; discard;
// version=0. The name is written without quoting, since the reader takes names only as bare
// tokens.
std::string cookie_line(const Cookie& cookie) {
  std::string line = std::string(LINE_START) + " " + cookie.name + "=" + quoted(cookie.value);
  append(line, "path", cookie.path);
  append(line, "domain", cookie.domain);
  if (cookie.port) append(line, "port", cookie.port);
  if (cookie.path_specified) append(line, "path_spec", std::nullopt);
  if (cookie.port_specified) append(line, "port_spec", std::nullopt);
  if (cookie.domain_initial_dot) append(line, "domain_dot", std::nullopt);
  if (cookie.secure) append(line, "secure", std::nullopt);
  if (cookie.expires) append(line, "expires", lwp_time(*cookie.expires));
  if (cookie.discard) append(line, "discard", std::nullopt);
  if (cookie.comment && !cookie.comment->empty()) append(line, "comment", cookie.comment);
  if (cookie.comment_url && !cookie.comment_url->empty())
    append(line, "commenturl", cookie.comment_url);
  for (const auto& [name, value] : cookie.rest) append(line, name, value);
  append(line, "version", std::to_string(cookie.version));
  return line;
}

}  // namespace

std::vector<Cookie> parse_lwp_cookies(std::string_view text) {
  std::vector<Cookie> cookies;
  std::size_t end = text.find('\n');
  if (!text.substr(0, end).starts_with(MAGIC)) return cookies;
  // "#LWP-Cookies-" and a version "digits.digits".
  std::string_view version =
      text.substr(MAGIC.size(), end == std::string_view::npos ? end : end - MAGIC.size());
  Scanner scan(version);
  if (scan.digits().empty() || !scan.take('.') || scan.digits().empty()) return cookies;
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.starts_with(LINE_START)) continue;
    for (const auto& words : split_header_words(line.substr(LINE_START.size()))) {
      if (auto cookie = cookie_from_words(words)) cookies.push_back(std::move(*cookie));
    }
  }
  return cookies;
}

std::string format_lwp_cookies(const std::vector<Cookie>& cookies) {
  std::string text = "#LWP-Cookies-2.0\n";
  for (const Cookie& cookie : cookies) {
    // A cookie that does not fit the format is left out silently and the others are still written.
    if (representable(cookie)) text += cookie_line(cookie) + "\n";
  }
  return text;
}

std::string lwp_time(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t seconds = unix_seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a correction: -1 becomes day -1 and
  // second 86399, which is 1969-12-31 23:59:59.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Civil from days, after Howard Hinnant's algorithm.
  days += 719468;
  // An era is 400 years, or 146097 days. The subtraction makes the division round down for
  // negative days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Leap days are taken out before dividing by 365. For 1970-01-01, doe is 135080 and yoe is
  // (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start on 1 March here, so the leap day comes last and month lengths follow one formula.
  // 1970-01-01 has doy 306, giving mp 10 and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added one: 369 + 4 * 400
  // + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return out;
}

std::optional<std::int64_t> parse_lwp_time(std::string_view text) {
  Scanner scan(text);
  scan.skip_spaces();
  auto year = small_number(scan, 4, 4);
  if (!year) return std::nullopt;
  scan.take_any("-/");
  auto month = small_number(scan, 1, 2);
  scan.take_any("-/");
  auto day = small_number(scan, 1, 2);
  if (!month || !day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  Scanner clock = scan;
  if (clock.skip_spaces() > 0 || clock.take_any("-:Tt")) {
    Scanner probe = clock;
    auto h = small_number(probe, 1, 2);
    probe.take(':');
    auto m = h ? small_number(probe, 2, 2) : std::nullopt;
    if (h && m) {
      hour = *h;
      minute = *m;
      Scanner seconds = probe;
      seconds.take(':');
      if (auto s = small_number(seconds, 2, 2)) {
        second = *s;
        if (seconds.take('.')) seconds.digits();
        probe = seconds;
      }
      scan = probe;
    }
  }
  scan.skip_spaces();
  std::int64_t offset = 0;
  if (!scan.take_any("Zz")) {
    int sign = scan.take('-') ? -1 : 1;
    bool signed_zone = sign < 0 || scan.take('+');
    auto hours = small_number(scan, 1, 2);
    if (signed_zone && !hours) return std::nullopt;
    if (hours) {
      scan.take(':');
      auto minutes = small_number(scan, 2, 2);
      offset = sign * (*hours * 3600 + minutes.value_or(0) * 60);
    }
  }
  scan.skip_spaces();
  if (!scan.done()) return std::nullopt;
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 24 ||
      minute > 59 || second > 61)
    return std::nullopt;
  return unix_time(*year, *month, *day, hour, minute, second) - offset;
}

}  // namespace cloud
