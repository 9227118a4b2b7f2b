#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one outgoing HTTP client. Every caller (reuse check, discovery, device
// relay, cloud relay, update check and download) goes through fetch().
// Failures are raised in the shared error model:
//   - running out of time while waiting for the answer or reading it -> TimeoutError
//   - failing to resolve, connect (a connect time-out included), send or
//     read, TLS failures -> NetworkError
//   - an answer that is not well-formed HTTP -> std::runtime_error (general failure)
//   - a request header with bytes outside ASCII -> BadInput, nothing sent
namespace net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// First header of that name (case-insensitive), or nullopt.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Cookie processor hooks; implemented by the cloud session's cookie jar.
class CookieStore {
 public:
  virtual ~CookieStore() = default;
  // The Cookie header value for a request to `url` (empty: send none).
  virtual std::string cookie_header(const std::string& url) = 0;
  // One Set-Cookie header value received in an answer from `url`.
  virtual void set_cookie(const std::string& url, const std::string& set_cookie) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // nullopt: no body
};

struct Response {
  int status = 0;
  Headers headers;                              // of the final answer
  std::string body;                             // empty when a sink took the body
  std::optional<std::uint64_t> content_length;  // as announced, if any
  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

struct Options {
  // Direct (no proxy at all) unless the system's proxy settings are wanted.
  bool use_system_proxy = false;
  // false is the NoRedirect handler: a 3xx answer comes back as an answer.
  bool follow_redirects = true;
  std::chrono::milliseconds connect_timeout{10000};
  // Longest wait for any single step of the exchange after connecting (not
  // a limit on the whole exchange).
  std::chrono::milliseconds wait_timeout{10000};
  // At most read_limit + 1 body bytes are read, so the caller can tell
  // "too large" from "exactly the limit".
  std::size_t read_limit = std::numeric_limits<std::size_t>::max() - 1;
  // Called once the final answer's head is in, before any body byte; may
  // throw to abort the exchange (the exception leaves fetch unchanged).
  std::function<void(const Response& head)> on_head;
  // When set, body bytes go here instead of Response::body; may throw.
  std::function<void(std::string_view chunk)> sink;
  // Called with the next URL before a redirect is followed; may throw to
  // refuse it (the exception leaves fetch unchanged), before anything is
  // sent there. A redirect from HTTPS to plain HTTP is never followed: the
  // 3xx is the answer.
  std::function<void(const std::string& next_url)> on_redirect;
  // The whole exchange, redirects included, ends by this time point,
  // whatever the peer's pace: past it the call raises TimeoutError
  // (NetworkError while still connecting or sending, as for the per-step
  // limits). Unset: only the per-step limits above apply.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Asked before the exchange starts and then at least every 25 ms while it
  // runs, from the calling thread; once it gives true the exchange is
  // abandoned and the call raises NetworkError "Request cancelled".
  std::function<bool()> cancelled;
  // Cookie processor; nullptr sends and stores no cookies. The Cookie header
  // is asked for once, for the request's URL (on a followed redirect to
  // another scheme, host or port it is not sent there, nor is a Host header
  // of the caller's); the Set-Cookie headers of every answer, redirect hops
  // included, are stored with that answer's URL.
  CookieStore* cookies = nullptr;
  // CA bundle for HTTPS; empty means the build setting, and when that is
  // empty too the system's trust store.
  std::string ca_bundle;
};

// A NoRedirect, direct client set-up with the same limit for connecting and
// for each wait, for loopback and LAN calls.
Options direct_options(std::chrono::milliseconds limit, bool follow_redirects);

Response fetch(const Request& request, const Options& options);

}  // namespace net
