#include "host/http_wire.hpp"

#include <algorithm>
#include <ctime>

#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wire {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool is_token_char(char c) {
  static constexpr std::string_view SEPARATORS = "()<>@,;:\\\"/[]?={} \t";
  unsigned char u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && SEPARATORS.find(c) == std::string_view::npos;
}

// "HTTP/1.0" or "HTTP/1.1" and the like; nullopt when malformed.
std::optional<std::pair<int, int>> parse_version(std::string_view text) {
  if (!text.starts_with("HTTP/")) return std::nullopt;
  text.remove_prefix(5);
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<int> {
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

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

bool RequestReader::fill(Clock::time_point deadline) {
  // Consumed bytes go first, so the buffer never holds more than the
  // current line and what came with it.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  char chunk[16384];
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

std::optional<std::string> RequestReader::next_line(std::size_t limit, bool& too_long,
                                                    Clock::time_point deadline) {
  too_long = false;
  for (;;) {
    std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      last_line_bytes_ = newline + 1 - start_;
      if (last_line_bytes_ > limit) {
        too_long = true;
        return std::nullopt;
      }
      std::string line = buffer_.substr(start_, newline - start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = scanned_ = newline + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ >= limit) {
      too_long = true;
      return std::nullopt;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

RequestReader::HeadResult RequestReader::read_head() {
  HeadResult result;
  const auto deadline = Clock::now() + HEAD_TIME_LIMIT;
  std::size_t head_bytes = 0;
  bool too_long = false;
  std::optional<std::string> line;
  // Blank lines ahead of a request line are tolerated (RFC 9112, 2.2).
  do {
    line = next_line(std::min(MAX_LINE, MAX_HEAD - head_bytes), too_long, deadline);
    if (line) head_bytes += last_line_bytes_;
  } while (line && line->empty());
  if (too_long) {
    // Past the line limit, or blank lines that filled the whole head.
    result.refusal_status = head_bytes + MAX_LINE > MAX_HEAD ? 431 : 414;
    return result;
  }
  if (!line) return result;
  // A CR inside a line is no line end here, but another reader (a proxy,
  // a device behind the relay) may take it for one (RFC 9112, 2.2).
  auto bare_cr = [](const std::string& text) { return text.find('\r') != std::string::npos; };

  std::vector<std::string_view> words = split_words(*line);
  if (words.size() != 3 || bare_cr(*line)) {
    result.refusal_status = 400;
    return result;
  }
  auto version = parse_version(words[2]);
  if (!version || version->first < 1) {
    result.refusal_status = 400;
    return result;
  }
  if (version->first >= 2) {
    result.refusal_status = 505;
    return result;
  }
  RequestHead head{std::string(words[0]), std::string(words[1]), std::string(words[2]), {}};

  std::size_t current_header_bytes = 0;  // the last header with its folded pieces
  for (;;) {
    std::optional<std::string> header_line =
        next_line(std::min(MAX_LINE, MAX_HEAD - head_bytes), too_long, deadline);
    if (too_long) {
      result.refusal_status = 431;
      return result;
    }
    if (!header_line) return result;
    head_bytes += last_line_bytes_;
    if (header_line->empty()) break;
    if (bare_cr(*header_line)) {
      result.refusal_status = 400;
      return result;
    }
    if ((*header_line)[0] == ' ' || (*header_line)[0] == '\t') {
      // An obsolete folded continuation belongs to the header before it.
      if (head.headers.empty()) {
        result.refusal_status = 400;
        return result;
      }
      current_header_bytes += last_line_bytes_;
      if (current_header_bytes > MAX_LINE) {
        result.refusal_status = 431;
        return result;
      }
      head.headers.back().value += ' ';
      head.headers.back().value += std::string(trim_ascii(*header_line));
      continue;
    }
    std::size_t colon = header_line->find(':');
    std::string_view name = std::string_view(*header_line).substr(0, colon);
    bool valid_name = colon != std::string::npos && !name.empty();
    for (char c : name) valid_name = valid_name && is_token_char(c);
    if (!valid_name) {
      result.refusal_status = 400;
      return result;
    }
    if (head.headers.size() >= MAX_HEADERS) {
      result.refusal_status = 431;
      return result;
    }
    current_header_bytes = last_line_bytes_;
    head.headers.push_back(
        {std::string(name),
         std::string(trim_ascii(std::string_view(*header_line).substr(colon + 1)))});
  }
  if (head.method != "GET" && head.method != "POST") {
    result.refusal_status = 501;
    return result;
  }
  result.head = std::move(head);
  return result;
}

std::string RequestReader::read_exactly(std::size_t length) {
  std::string body;
  body.reserve(std::min<std::size_t>(length, 1 << 20));
  const auto overall = Clock::now() + BODY_TIME_BASE + std::chrono::seconds(length / BODY_MIN_RATE);
  for (;;) {
    std::size_t available = std::min(buffer_.size() - start_, length - body.size());
    body.append(buffer_, start_, available);
    start_ += available;
    scanned_ = std::max(scanned_, start_);
    if (body.size() == length) return body;
    if (!fill(std::min(overall, Clock::now() + BODY_WAIT_LIMIT))) return body;
  }
}

std::string http_date() {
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
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error " +
                     std::to_string(status) + "</title></head><body><h1>" + std::to_string(status) +
                     " " + phrase + "</h1></body></html>\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\nServer: " + SERVER_HEADER +
         "\r\nDate: " + http_date() +
         "\r\nConnection: close\r\nContent-Type: text/html;charset=utf-8" +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace wire
