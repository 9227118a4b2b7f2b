#pragma once
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "net/http_client.hpp"
#include "platform/resource_folder.hpp"

// The HTTP/1.1 wire layer of the local server: one connection, its request
// head, its body bytes and its reply.
namespace wire {

// The Server header of every reply.
inline constexpr const char* SERVER_HEADER = "TavixDesktopReview TavixHTTP/1.0";

// Limits of a request head. A line counts with its line end; a folded
// header counts as one line made of all its pieces.
inline constexpr std::size_t MAX_LINE = 64 * 1024;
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
  // First occurrence wins; the value stays in the head.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const net::Header& h : headers) {
      if (iequals_ascii(h.name, name)) return h.value;
    }
    return std::nullopt;
  }
};

// A connected client, read and written by one request: a socket with
// deadlines (a worker's), or the reply kept for an event loop to write.
class Connection {
 public:
  virtual ~Connection() = default;
  // Reads up to `max` bytes; returns 0 at end of stream. Raises
  // TimeoutError when nothing arrives within `limit`, NetworkError on errors.
  virtual std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) = 0;
  // Writes everything; raises NetworkError.
  virtual void write_all(std::string_view bytes) = 0;
  // Writes the head, then the whole file; raises NetworkError while the
  // head is written, and ends the connection when the file cannot be.
  virtual void write_file(std::string_view head,
                          std::unique_ptr<platform::FileForSending> file) = 0;
};

// Reads a request head as its bytes arrive, line by line: each complete
// line is looked at once, however the bytes are cut into reads, and the
// first fault decides the refusal.
class HeadParser {
 public:
  enum class Step { More, Done, Refused };

  // `received` holds every byte of the connection so far, from the start of
  // the head; each call goes on where the last one stopped.
  Step feed(std::string_view received);
  // After Done.
  RequestHead take_head() { return std::move(head_); }
  // The head's length in bytes, blank lines before it included; after Done.
  std::size_t head_size() const { return next_; }
  // After Refused: 400, 414, 431, 501 or 505.
  int refusal() const { return refusal_; }

 private:
  Step refuse(int status) {
    refusal_ = status;
    return Step::Refused;
  }
  Step request_line(std::string_view line);
  Step header_line(std::string_view line, std::size_t bytes);

  bool in_headers_ = false;
  std::size_t next_ = 0;     // start of the current line
  std::size_t scanned_ = 0;  // bytes before this hold no line end of the current line
  std::size_t head_bytes_ = 0;
  std::size_t current_header_bytes_ = 0;  // the last header with its folded pieces
  RequestHead head_;
  int refusal_ = 0;
};

// Buffered, blocking reading of one request from a connection.
class RequestReader {
 public:
  // `received`: bytes already read from the connection that follow the head
  // (when the head was read elsewhere) or begin it.
  explicit RequestReader(Connection& connection, std::string received = {})
      : connection_(connection), buffer_(std::move(received)) {}

  // Outcome of reading a head: either a head, or a status the layer answers
  // itself (400, 414, 431, 501, 505), or 0 when the client went away or ran
  // out of time before completing the head (the connection is just closed).
  struct HeadResult {
    std::optional<RequestHead> head;
    int refusal_status = 0;
  };
  HeadResult read_head();

  // Reads exactly `length` body bytes. Returns fewer only when the client
  // closed the connection, stopped sending for BODY_WAIT_LIMIT or ran past
  // the body's overall time limit.
  std::string read_exactly(std::size_t length);

  // Received bytes that nobody has read yet.
  std::size_t unread() const { return buffer_.size() - start_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  bool fill(TimePoint deadline);

  Connection& connection_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unconsumed byte
};

// The current time as an HTTP date (RFC 7231 IMF-fixdate, GMT); the text
// stays valid on this thread until its next call.
const std::string& http_date();
// A given time in that form.
std::string http_date_of(std::time_t time);

// The layer's own short reply for a refused head or method.
std::string layer_error_reply(int status);

}  // namespace wire
