#pragma once
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

// The HTTP/1.1 wire layer of the local server: one connection, its request
// head, its body bytes and its reply.
namespace wire {

// The Server header of every reply.
inline constexpr const char* SERVER_HEADER = "TavixDesktopReview TavixHTTP/1.0";

// Limits of a request head. A line counts with its line end; a folded
// header counts as one line made of all its pieces.
inline constexpr std::size_t MAX_LINE = 65536;
inline constexpr std::size_t MAX_HEADERS = 100;
// The whole head, blank lines ahead of the request line included.
inline constexpr std::size_t MAX_HEAD = 4 * MAX_LINE;
inline constexpr std::chrono::seconds HEAD_TIME_LIMIT{30};
// Longest pause while a request body arrives.
inline constexpr std::chrono::seconds BODY_WAIT_LIMIT{30};
// The whole body must arrive within BODY_TIME_BASE plus one second per
// BODY_MIN_RATE bytes announced, so a trickle cannot hold a thread for hours.
inline constexpr std::chrono::seconds BODY_TIME_BASE{30};
inline constexpr std::size_t BODY_MIN_RATE = 64 * 1024;

struct RequestHead {
  std::string method;
  std::string target;    // exactly as on the request line
  std::string version;   // "HTTP/1.1"
  net::Headers headers;  // in order, repeats kept
  // First occurrence wins.
  std::optional<std::string> header(std::string_view name) const {
    return net::find_header(headers, name);
  }
};

// A connected client socket with deadlines on reads. Implemented over Asio.
class Connection {
 public:
  virtual ~Connection() = default;
  // Reads up to `max` bytes; returns 0 at end of stream. Raises
  // TimeoutError when nothing arrives within `limit`, NetworkError on errors.
  virtual std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) = 0;
  // Writes everything; raises NetworkError.
  virtual void write_all(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// Buffered reading of one request from a connection.
class RequestReader {
 public:
  explicit RequestReader(Connection& connection) : connection_(connection) {}

  // Outcome of reading a head: either a head, or a status the layer answers
  // itself (400, 414, 431, 501), or 0 when the client went away or ran out
  // of time before completing the head (the connection is just closed).
  struct HeadResult {
    std::optional<RequestHead> head;
    int refusal_status = 0;
  };
  HeadResult read_head();

  // Reads exactly `length` body bytes. Returns fewer only when the client
  // closed the connection, stopped sending for BODY_WAIT_LIMIT or ran past
  // the body's overall time limit.
  std::string read_exactly(std::size_t length);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  bool fill(TimePoint deadline);
  // One line without its line end; nullopt when the client went away, ran
  // out of time, or (with `too_long` set) the line would pass `limit` bytes.
  std::optional<std::string> next_line(std::size_t limit, bool& too_long, TimePoint deadline);

  Connection& connection_;
  std::string buffer_;
  std::size_t start_ = 0;            // first unconsumed byte
  std::size_t scanned_ = 0;          // bytes before this hold no line end of the current line
  std::size_t last_line_bytes_ = 0;  // the last line's length with its line end
};

// The current time as an HTTP date (RFC 7231 IMF-fixdate, GMT).
std::string http_date();
// A given time in that form.
std::string http_date_of(std::time_t time);

// The layer's own short reply for a refused head or method.
std::string layer_error_reply(int status);

}  // namespace wire
