#include "host/http_wire.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "platform/environment.hpp"

namespace wire {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the headers of most requests, made once per head.
constexpr std::size_t TYPICAL_HEADERS = 16;

// Never negative: a deadline already past gives 0. The cast drops fractions, so less than one
// millisecond left also reads as 0, which fill takes as expired.
std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Looked up once per byte of every header name: a table, made once.
constexpr std::array<bool, 256> TOKEN_CHARS = [] {
  constexpr std::string_view SEPARATORS = "()<>@,;:\\\"/[]?={} \t";
  std::array<bool, 256> table{};
  for (int u = 33; u < 127; ++u)
    table[u] = SEPARATORS.find(static_cast<char>(u)) == std::string_view::npos;
  return table;
}();

bool is_token_char(char c) {
  return TOKEN_CHARS[static_cast<unsigned char>(c)];
}

// "HTTP/1.0" or "HTTP/1.1" and the like; nullopt when malformed.
std::optional<std::pair<int, int>> parse_version(std::string_view text) {
  if (!text.starts_with("HTTP/")) return std::nullopt;
  text.remove_prefix(5);
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<int> {
    // Three digits at most keep the value far from int overflow. A second dot, as in "1.1.1",
    // lands in the minor part and fails the digit test.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  auto major = number(text.substr(0, dot));
  auto minor = number(text.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::make_pair(*major, *minor);
}

// The words of a request line, up to `N` of them; `count` says how many
// there were in all.
template <std::size_t N>
struct Words {
  std::array<std::string_view, N> word;
  std::size_t count = 0;
};

template <std::size_t N>
Words<N> split_words(std::string_view line) {
  Words<N> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i == start) continue;
    if (words.count < N) words.word[words.count] = line.substr(start, i - start);
    ++words.count;
  }
  return words;
}

}  // namespace

bool RequestReader::fill(Clock::time_point deadline) {
  // Bytes already consumed (a body's) go first; a head's stay, since the
  // parser goes on over everything received since its start.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  char chunk[16 * 1024];
  auto left = until(deadline);
  if (left.count() == 0) return false;
  std::size_t n;
  try {
    n = connection_.read_some(chunk, sizeof chunk, left);
  } catch (const NetworkError&) {
    return false;  // time-outs included: the caller treats it as gone
  }
  if (n == 0) return false;
  buffer_.append(chunk, n);
  return true;
}

RequestReader::HeadResult RequestReader::read_head() {
  HeadResult result;
  // One deadline covers the whole head: each further read gets only the time left, so sending byte
  // by byte does not extend it.
  const auto deadline = Clock::now() + HEAD_TIME_LIMIT;
  HeadParser parser;
  for (;;) {
    switch (parser.feed(buffer_)) {
      case HeadParser::Step::Done:
        // What arrived behind the head stays in the buffer as the start of the body.
        start_ = parser.head_size();
        result.head = parser.take_head();
        return result;
      case HeadParser::Step::Refused:
        result.refusal_status = parser.refusal();
        return result;
      case HeadParser::Step::More:
        if (!fill(deadline)) return result;
    }
  }
}

HeadParser::Step HeadParser::feed(std::string_view received) {
  for (;;) {
    if (refusal_) return Step::Refused;
    // The subtraction cannot wrap, since no accepted line exceeds this limit. With 200000 bytes of
    // head taken, 62144 of the 262144 remain, and that replaces the 65536 of a single line.
    const std::size_t limit = std::min(MAX_LINE, MAX_HEAD - head_bytes_);
    std::size_t newline = received.find('\n', scanned_);
    if (newline == std::string_view::npos) {
      scanned_ = received.size();
      // An unfinished line already as long as the limit is refused now, because its line end would
      // take it over.
      if (received.size() - next_ < limit) return Step::More;
      // Past the line limit, or blank lines that filled the whole head.
      if (!in_headers_) return refuse(head_bytes_ + MAX_LINE > MAX_HEAD ? 431 : 414);
      return refuse(431);
    }
    const std::size_t bytes = newline + 1 - next_;
    if (bytes > limit) {
      if (!in_headers_) return refuse(head_bytes_ + MAX_LINE > MAX_HEAD ? 431 : 414);
      return refuse(431);
    }
    std::string_view line = received.substr(next_, newline - next_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Both offsets move before the line is judged, so after the final blank line next_ is the
    // length of the head.
    next_ = scanned_ = newline + 1;
    head_bytes_ += bytes;
    Step step;
    if (!in_headers_) {
      // Blank lines ahead of a request line are tolerated (RFC 9112, 2.2).
      if (line.empty()) continue;
      step = request_line(line);
    } else {
      step = header_line(line, bytes);
    }
    if (step != Step::More) return step;
  }
}

namespace {

// A CR inside a line is no line end here, but another reader (a proxy, a
// device behind the relay) may take it for one (RFC 9112, 2.2).
bool has_bare_cr(std::string_view text) {
  return text.find('\r') != std::string_view::npos;
}

// NUL and the other control bytes but tab have no place in a header value;
// passed on, a peer may cut the value at them or take them for a line end.
bool has_control_byte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

}  // namespace

HeadParser::Step HeadParser::request_line(std::string_view line) {
  auto words = split_words<3>(line);
  if (words.count != 3 || has_bare_cr(line)) return refuse(400);
  auto version = parse_version(words.word[2]);
  if (!version || version->first < 1) return refuse(400);
  if (version->first >= 2) return refuse(505);
  head_ = RequestHead{
      std::string(words.word[0]), std::string(words.word[1]), std::string(words.word[2]), {}};
  head_.headers.reserve(TYPICAL_HEADERS);
  in_headers_ = true;
  return Step::More;
}

HeadParser::Step HeadParser::header_line(std::string_view line, std::size_t bytes) {
  if (line.empty()) {
    // The method is judged only at the end of the head, so a malformed or oversized header is
    // answered with its own status before 501 can be. The comparison is case-sensitive: "get" is
    // refused.
    if (head_.method != "GET" && head_.method != "POST") return refuse(501);
    return Step::Done;
  }
  if (has_bare_cr(line)) return refuse(400);
  if (line[0] == ' ' || line[0] == '\t') {
    // An obsolete folded continuation belongs to the header before it.
    if (head_.headers.empty()) return refuse(400);
    current_header_bytes_ += bytes;
    // A line of 40000 bytes folded onto by one of 30000 is refused at 70000, though each alone is
    // within the limit.
    if (current_header_bytes_ > MAX_LINE) return refuse(431);
    std::string_view piece = trim_ascii(line);
    if (has_control_byte(piece)) return refuse(400);
    head_.headers.back().value += ' ';
    head_.headers.back().value += piece;
    return Step::More;
  }
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  bool valid_name = colon != std::string_view::npos && !name.empty();
  // A space before the colon, as in "Host : x", makes the name invalid. Without a colon, the whole
  // line is taken as the name and refused below, before colon + 1 is used.
  for (char c : name) valid_name = valid_name && is_token_char(c);
  if (!valid_name) return refuse(400);
  if (head_.headers.size() >= MAX_HEADERS) return refuse(431);
  std::string_view value = trim_ascii(line.substr(colon + 1));
  if (has_control_byte(value)) return refuse(400);
  current_header_bytes_ = bytes;
  head_.headers.push_back({std::string(name), std::string(value)});
  return Step::More;
}

std::string RequestReader::read_exactly(std::size_t length) {
  std::string body;
  // Sized once: the length is within the route's limit already.
  body.reserve(length);
  // Whole seconds only: 1 MiB adds 16 s to the base of 30, and a body under 64 KiB adds none.
  const auto overall = Clock::now() + BODY_TIME_BASE + std::chrono::seconds(length / BODY_MIN_RATE);
  for (;;) {
    // Never takes more than the body still lacks, so bytes after it stay counted by unread().
    std::size_t available = std::min(buffer_.size() - start_, length - body.size());
    body.append(buffer_, start_, available);
    start_ += available;
    if (body.size() == length) return body;
    // The pause limit starts afresh with each read, but never reaches past the overall deadline.
    // On failure the caller gets the short body and must compare its size.
    if (!fill(std::min(overall, Clock::now() + BODY_WAIT_LIMIT))) return body;
  }
}

const std::string& http_date() {
  // The text changes once a second; each thread keeps the last one it made.
  thread_local std::time_t made_for = -1;
  thread_local std::string made;
  std::time_t now = std::time(nullptr);
  if (now != made_for) {
    made = http_date_of(now);
    made_for = now;
  }
  return made;
}

std::string http_date_of(std::time_t time) {
  std::tm utc = platform::utc_calendar(time);
  // Fixed English names keep the date independent of the locale. Time 0 gives "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday],
                utc.tm_mday, MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::string layer_error_reply(int status) {
  std::string phrase(http_status::reason_phrase(status));
  // The body is built first because the head announces its exact size.
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error " +
                     std::to_string(status) + "</title></head><body><h1>" + std::to_string(status) +
                     " " + phrase + "</h1></body></html>\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\nServer: " + SERVER_HEADER +
         "\r\nDate: " + http_date() +
         "\r\nConnection: close\r\nContent-Type: text/html;charset=utf-8" +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace wire
