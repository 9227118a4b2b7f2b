// net::fetch over WinHTTP. Requests run asynchronously while the calling
// thread waits on their events, so the per-wait limit, the deadline and
// cancellation are measured here with fine resolution, as the libcurl
// client does; WinHTTP's own time-outs only back them up. Redirects are
// followed here, one request per hop, so that every hop's Set-Cookie
// reaches the cookie jar and WinHTTP keeps no cookies of its own.
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/url.hpp"
#include "net/answer_head.hpp"
#include "net/http_client.hpp"
#include "net/redirect.hpp"
#include "net/request_head.hpp"
#include "platform/windows_text.hpp"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;
using platform::windows::system_message;
using platform::windows::wide;

constexpr int MAX_REDIRECTS = 10;
constexpr DWORD BUFFER_SIZE = 64 * 1024;
constexpr auto POLL = std::chrono::milliseconds(25);
// WinHTTP's own limits stay behind ours, so ours decide.
constexpr auto BACKSTOP = std::chrono::milliseconds(5000);
// The answer's head as the bytes that came (WINHTTP_QUERY_FLAG_WIRE_ENCODING,
// which mingw-w64's header lacks), not through the ANSI code page.
constexpr DWORD QUERY_WIRE_ENCODING = 0x40000000;
// Rounds of a proxy's NTLM or Negotiate challenge answered per hop.
constexpr int PROXY_LOGON_ROUNDS = 2;

// ASCII text (the target, the header lines) as the wide text WinHTTP takes.
std::wstring widen_bytes(std::string_view bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

// A head that came as UTF-16 with one character per byte received: the bytes.
std::string bytes_of_utf16(std::string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    auto c = static_cast<unsigned char>(utf16[i]) | static_cast<unsigned char>(utf16[i + 1]) << 8;
    if (c < 0x100) {
      out += static_cast<char>(c);
    } else {
      wchar_t wide = static_cast<wchar_t>(c);
      out += platform::windows::narrow(std::wstring_view(&wide, 1));
    }
  }
  return out;
}

// What WinHTTP's threads report about one request; read by the caller's.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;  // TCP (and TLS) up: the request is being sent
  bool request_sent = false;
  bool send_complete = false;
  bool headers = false;
  bool data_available = false;
  DWORD available = 0;
  bool read_complete = false;
  DWORD read_bytes = 0;
  DWORD response_bytes = 0;  // of the head, as WinHTTP counts them
  bool failed = false;
  DWORD error = 0;
  DWORD secure_failure = 0;
  Clock::time_point last_activity = Clock::now();
  // WinHTTP may still use these after an abandoned call has returned, so
  // they live as long as the request handle.
  std::string body;
  std::string buffer = std::string(BUFFER_SIZE, '\0');
};

// The request handle's context: the one owner that outlives the caller when
// WinHTTP is late to report the handle closed.
using EventsHolder = std::shared_ptr<Events>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<EventsHolder*>(context);
  if (holder == nullptr) return;
  EventsHolder events = *holder;
  {
    std::lock_guard lock(events->mutex);
    auto now = Clock::now();
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        events->connected = true;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        events->request_sent = true;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        events->send_complete = true;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        if (info && length >= sizeof(DWORD)) events->response_bytes += *static_cast<DWORD*>(info);
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        events->headers = true;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        events->data_available = true;
        events->available = info ? *static_cast<DWORD*>(info) : 0;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        events->read_complete = true;
        events->read_bytes = length;
        events->last_activity = now;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        events->secure_failure = info ? *static_cast<DWORD*>(info) : 1;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        events->failed = true;
        events->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
        break;
      default:
        break;
    }
  }
  events->changed.notify_all();
  // Nothing is reported for a handle after its closing.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete holder;
}

struct InternetHandle {
  HINTERNET value = nullptr;
  explicit InternetHandle(HINTERNET h = nullptr) : value(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (value) ::WinHttpCloseHandle(value);
  }
};

// A session with the system's proxy settings (automatic where Windows
// offers it, else the user's own) or none at all.
HINTERNET open_session_handle(bool system_proxy) {
  constexpr DWORD ASYNC = WINHTTP_FLAG_ASYNC;
  if (system_proxy) {
    if (HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, ASYNC)) {
      return session;
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
      HINTERNET session = nullptr;
      if (user.lpszProxy) {
        session = ::WinHttpOpen(
            L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
            user.lpszProxyBypass ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, ASYNC);
      }
      for (wchar_t* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
        if (text) ::GlobalFree(text);
      }
      if (session) return session;
    }
  }
  return ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, ASYNC);
}

HINTERNET open_session(bool system_proxy) {
  HINTERNET session = open_session_handle(system_proxy);
  if (!session) throw std::runtime_error("HTTP client set-up failed");
  // TLS 1.2 and 1.3 only; a Windows that knows no TLS 1.3 takes 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
      ::WinHttpCloseHandle(session);
      throw std::runtime_error("HTTP client set-up failed: TLS 1.2 cannot be required");
    }
  }
  return session;
}

// One session per proxy setting for the whole process, made on first use
// and never closed: the system's proxy is found once per session, not on
// every call of an update check that has 12 s in all.
HINTERNET session_for(bool system_proxy) {
  if (system_proxy) {
    static const HINTERNET proxied = open_session(true);
    return proxied;
  }
  static const HINTERNET direct = open_session(false);
  return direct;
}

struct Target {
  bool secure = false;
  std::string host;
  INTERNET_PORT port = 80;
  std::string path;  // with the query, as the caller wrote it
};

Target target_of(const std::string& url) {
  UrlParts parts = split_url(url);
  if (!parts.scheme || !parts.authority) throw std::runtime_error("URL without a host: " + url);
  std::string scheme = to_lower_ascii(*parts.scheme);
  if (scheme != "http" && scheme != "https") {
    throw std::runtime_error("Protocol \"" + scheme + "\" not supported");
  }
  Target target;
  target.secure = scheme == "https";
  Authority authority = split_authority(*parts.authority);
  target.host = authority.host;
  if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  if (target.host.empty()) throw std::runtime_error("URL without a host: " + url);
  // An unclosed "[::1" or stray brackets name no host at all.
  if (target.host.find_first_of("[] \t") != std::string::npos) {
    throw std::runtime_error("Bad host in " + url);
  }
  target.port = target.secure ? 443 : 80;
  if (authority.port && !authority.port->empty()) {
    auto port = parse_decimal(*authority.port);
    if (!port || *port < 1 || *port > 65535) throw std::runtime_error("Bad port in " + url);
    target.port = static_cast<INTERNET_PORT>(*port);
  }
  target.path = parts.path.empty() ? "/" : parts.path;
  if (parts.query) target.path += "?" + *parts.query;
  return target;
}

// The request handle with the events it reports to. Closing does not wait
// for an abandoned operation to end: the handle's context keeps the events
// (and the buffers WinHTTP works on) until WinHTTP reports the handle gone.
struct RequestHandle {
  HINTERNET value = nullptr;
  EventsHolder events = std::make_shared<Events>();
  EventsHolder* holder = nullptr;  // the context; freed by the closing report
  bool reporting = false;
  RequestHandle() = default;
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() {
    if (value) ::WinHttpCloseHandle(value);
    if (!reporting) delete holder;
  }
};

std::string host_header(const Target& target) {
  bool ipv6 = target.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + target.host + "]" : target.host;
  if (target.port != (target.secure ? 443 : 80)) host += ":" + std::to_string(target.port);
  return host;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request on one connection: a hop of the exchange.
class Hop {
 public:
  // With `proxy_logon` the request may log on to the system's proxy (see
  // answer_proxy_logon).
  Hop(HINTERNET session, const Target& target, const std::string& method, const Options& options,
      bool proxy_logon)
      : options_(options), host_(target.host) {
    connection_.value = ::WinHttpConnect(session, wide(target.host).c_str(), target.port, 0);
    if (!connection_.value) fail_now("Could not resolve host");
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target.secure) flags |= WINHTTP_FLAG_SECURE;
    // Relayed targets go out as the caller wrote them ("/./" included).
    request_.value = ::WinHttpOpenRequest(connection_.value, wide(method).c_str(),
                                          widen_bytes(target.path).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request_.value) fail_now("Could not set up the request");
    request_.holder = new EventsHolder(events_);
    auto context = reinterpret_cast<DWORD_PTR>(request_.holder);
    if (!::WinHttpSetOption(request_.value, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                            sizeof context) ||
        ::WinHttpSetStatusCallback(request_.value, on_status,
                                   WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      fail_now("Could not set up the request");
    }
    request_.reporting = true;
    // The project's cookie jar alone keeps cookies; redirects are followed
    // (or not) by fetch; one connection per request, which logs on to
    // nothing. A request that logs on to a proxy keeps its connection, as
    // NTLM needs; servers are never logged on to, as nothing sets
    // credentials for them.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!proxy_logon) disabled |= WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(request_.value, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    auto backstop = [](std::chrono::milliseconds limit) {
      return static_cast<int>(std::min<long long>((limit + BACKSTOP).count(), INT_MAX));
    };
    ::WinHttpSetTimeouts(request_.value, 0, backstop(options.connect_timeout),
                         backstop(options.wait_timeout), backstop(options.wait_timeout));
  }

  void add_headers(const Headers& headers) {
    for (const auto& header : headers) {
      std::wstring line = widen_bytes(header.name + ": " + header.value);
      DWORD flags = WINHTTP_ADDREQ_FLAG_ADD;
      // WinHTTP writes a Host of its own; the caller's takes its place.
      if (iequals_ascii(header.name, "Host")) flags |= WINHTTP_ADDREQ_FLAG_REPLACE;
      if (!::WinHttpAddRequestHeaders(request_.value, line.c_str(), static_cast<DWORD>(line.size()),
                                      flags)) {
        fail_now("Bad request header " + header.name);
      }
    }
  }

  void send(const std::optional<std::string>& body) {
    // Cancelled or out of time already: nothing goes out.
    check_abandoned(Step::Connecting, Clock::now());
    sending_body_ = body && !body->empty();
    {
      std::lock_guard lock(events_->mutex);
      // Also sent again after a proxy's logon challenge.
      events_->connected = events_->request_sent = events_->send_complete = false;
      events_->headers = false;
      events_->last_activity = Clock::now();
      if (body) events_->body = *body;
    }
    LPVOID data = body ? events_->body.data() : WINHTTP_NO_REQUEST_DATA;
    auto size = static_cast<DWORD>(events_->body.size());
    if (!::WinHttpSendRequest(request_.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size,
                              reinterpret_cast<DWORD_PTR>(request_.holder))) {
      fail_now("Could not send the request");
    }
    wait([](const Events& e) { return e.send_complete; });
    if (!::WinHttpReceiveResponse(request_.value, nullptr))
      fail_now("Could not receive the answer");
    wait([](const Events& e) { return e.headers; });
  }

  // The status of the head that headers() read: "HTTP/x.y DDD ...".
  int status() const { return status_; }

  // The first Location that has a value on its own line, as libcurl picks
  // the one it follows: an empty one is passed over and a folded value
  // (the obsolete continuation lines) is not read as part of it.
  const std::optional<std::string>& location() const { return location_; }

  Headers headers() {
    constexpr DWORD RAW_HEAD = WINHTTP_QUERY_RAW_HEADERS_CRLF | QUERY_WIRE_ENCODING;
    DWORD size = 0;
    ::WinHttpQueryHeaders(request_.value, RAW_HEAD, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::string text(size + 1, '\0');
    if (!::WinHttpQueryHeaders(request_.value, RAW_HEAD, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                               &size, WINHTTP_NO_HEADER_INDEX)) {
      throw std::runtime_error("Invalid answer head from " + host_);
    }
    text.resize(std::min<std::size_t>(size, text.size()));
    // Wine ignores the flag and answers in UTF-16, one character per byte
    // of the head; a head always begins with "HTTP/".
    if (text.size() >= 2 && text[1] == '\0') text = bytes_of_utf16(text);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    location_.reset();
    Headers headers;
    std::string_view rest(text);
    bool status_line = true;
    while (!rest.empty()) {
      std::size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      if (status_line) {
        status_line = false;
        status_ = status_of(line);
        continue;
      }
      if (line.empty()) continue;
      std::size_t count = headers.size();
      add_head_line(headers, line);
      if (headers.size() == count) continue;  // folded or no header at all
      if (!location_ && iequals_ascii(headers.back().name, "Location") &&
          !headers.back().value.empty()) {
        location_ = headers.back().value;
      }
    }
    return headers;
  }

  // The logon scheme a 407 of the proxy asks for, Negotiate before NTLM;
  // 0 for any other answer.
  DWORD proxy_logon_scheme() {
    if (status_ != 407) return 0;
    DWORD supported = 0, first = 0, target = 0;
    if (!::WinHttpQueryAuthSchemes(request_.value, &supported, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
      return 0;
    }
    if (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) return WINHTTP_AUTH_SCHEME_NEGOTIATE;
    if (supported & WINHTTP_AUTH_SCHEME_NTLM) return WINHTTP_AUTH_SCHEME_NTLM;
    return 0;
  }

  // Such a 407 answered: the user's own logon (default credentials, which
  // the logon policy then allows) is set for the proxy alone, and true
  // means "send again".
  bool answer_proxy_logon() {
    DWORD scheme = proxy_logon_scheme();
    if (scheme == 0) return false;
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    ::WinHttpSetOption(request_.value, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
    return ::WinHttpSetCredentials(request_.value, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr,
                                   nullptr, nullptr) != FALSE;
  }

  // The next piece of the body, at most `most` bytes; empty at its end.
  std::string read(std::size_t most) {
    {
      std::lock_guard lock(events_->mutex);
      events_->data_available = false;
      events_->read_complete = false;
    }
    if (!::WinHttpQueryDataAvailable(request_.value, nullptr))
      fail_now("Could not read the answer");
    wait([](const Events& e) { return e.data_available; });
    DWORD available = events_->available;
    if (available == 0) return {};
    auto wanted = static_cast<DWORD>(std::min<std::size_t>({available, BUFFER_SIZE, most}));
    if (!::WinHttpReadData(request_.value, events_->buffer.data(), wanted, nullptr)) {
      fail_now("Could not read the answer");
    }
    wait([](const Events& e) { return e.read_complete; });
    return events_->buffer.substr(0, std::min<DWORD>(events_->read_bytes, wanted));
  }

 private:
  enum class Step { Connecting, Sending, Waiting };

  Step step() const {
    if (!events_->connected) return Step::Connecting;
    if (sending_body_ && !events_->request_sent) return Step::Sending;
    return Step::Waiting;
  }

  [[noreturn]] void raise_timeout(Step at, std::chrono::milliseconds after, const char* of = "") {
    std::string text = " after " + std::to_string(after.count()) + " ms" + of;
    if (at == Step::Connecting) throw NetworkError("Connecting to " + host_ + " timed out" + text);
    if (at == Step::Sending)
      throw NetworkError("Sending the request to " + host_ + " timed out" + text);
    throw TimeoutError("Timed out waiting for " + host_ + text);
  }

  // A failure that WinHTTP reported, in the error model.
  [[noreturn]] void raise_failure(DWORD error, Step at, DWORD response_bytes, DWORD secure) {
    std::string text = system_message(error) + " (" + host_ + ")";
    switch (error) {
      case ERROR_WINHTTP_TIMEOUT:
        raise_timeout(at,
                      at == Step::Connecting ? options_.connect_timeout : options_.wait_timeout);
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      case ERROR_WINHTTP_INVALID_HEADER:
        // A peer that closed before answering is a lost link; one that
        // answered something other than HTTP is a general failure.
        if (response_bytes == 0) throw NetworkError("Empty reply from server (" + host_ + ")");
        throw std::runtime_error(text);
      case ERROR_WINHTTP_SECURE_FAILURE:
        if (secure != 0) text = "TLS certificate check failed (" + host_ + ")";
        throw NetworkError(text);
      case ERROR_WINHTTP_INVALID_URL:
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_INVALID_PARAMETER:
        throw std::runtime_error(text);
      default:
        // Resolving, connecting, TLS, a connection lost on the way.
        throw NetworkError(text);
    }
  }

  [[noreturn]] void fail_now(const std::string& what) {
    DWORD error = ::GetLastError();
    if (error == 0) throw std::runtime_error(what + " (" + host_ + ")");
    raise_failure(error, events_ ? step() : Step::Connecting, 0, 0);
  }

  // The caller's cancel and the whole exchange's deadline, classified by
  // the step that was under way as the per-step limits are.
  void check_abandoned(Step at, Clock::time_point now) {
    if (options_.cancelled && options_.cancelled()) throw NetworkError("Request cancelled");
    if (options_.deadline && now >= *options_.deadline) {
      raise_timeout(at, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_),
                    " in all");
    }
  }

  template <typename Done>
  void wait(Done done) {
    for (;;) {
      std::unique_lock lock(events_->mutex);
      if (events_->failed) {
        DWORD error = events_->error, bytes = events_->response_bytes,
              secure = events_->secure_failure;
        Step at = step();
        lock.unlock();
        raise_failure(error, at, bytes, secure);
      }
      auto now = Clock::now();
      Step at = step();
      // Also when the step is done already: an answer that is all there
      // needs no waiting, and a slow caller could otherwise read on for good.
      check_abandoned(at, now);
      if (done(*events_)) return;
      auto limit = at == Step::Connecting ? options_.connect_timeout : options_.wait_timeout;
      auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - events_->last_activity);
      if (idle >= limit) raise_timeout(at, idle);
      auto pause = std::min<Clock::duration>(POLL, limit - idle);
      if (options_.deadline) pause = std::min<Clock::duration>(pause, *options_.deadline - now);
      events_->changed.wait_for(lock, pause);
    }
  }

  int status_of(std::string_view line) const {
    std::size_t blank = line.find(' ');
    std::string_view code = blank == std::string_view::npos ? "" : line.substr(blank + 1, 3);
    bool digits = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
    bool ends = digits && (line.size() == blank + 4 || line[blank + 4] == ' ');
    if (!line.starts_with("HTTP/") || !ends) {
      throw std::runtime_error("Invalid status line from " + host_);
    }
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  }

  const Options& options_;
  Clock::time_point started_ = Clock::now();
  int status_ = 0;
  std::optional<std::string> location_;
  std::string host_;
  InternetHandle connection_;
  RequestHandle request_;  // closed before the connection
  EventsHolder events_ = request_.events;
  bool sending_body_ = false;
};

// The headers of one hop: Host first, as the caller's own headers follow
// it on every system, then the caller's. The caller's Host and the Cookie
// header were made for the request's own origin; a hop to another scheme,
// host or port gets neither.
Headers hop_headers(const Request& request, const std::string& url, const Target& target,
                    const std::string& method, bool has_body, const std::string& cookie) {
  const bool first_origin = same_origin(url, request.url);
  Headers headers{{"Host", host_header(target)}};
  for (const auto& header : request.headers) {
    if (!iequals_ascii(header.name, "Host")) {
      headers.push_back(header);
    } else if (first_origin) {
      headers.front().value = header.value;
    }
  }
  if (has_body && method == "POST" && !find_header(headers, "Content-Type")) {
    headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  }
  if (!cookie.empty() && first_origin) headers.push_back({"Cookie", cookie});
  return headers;
}

// Sends one hop and reads its head into `response`. A proxy that wants the
// user's logon gets the request once more on a connection that may log on
// (and keeps it, as NTLM needs), answering its challenges.
std::unique_ptr<Hop> send_hop(HINTERNET session, const Target& target, const std::string& method,
                              const Headers& headers, const std::optional<std::string>& body,
                              const Options& options, Response& response) {
  auto sent_once = [&](bool proxy_logon) {
    auto sent = std::make_unique<Hop>(session, target, method, options, proxy_logon);
    sent->add_headers(headers);
    sent->send(body);
    response.headers = sent->headers();
    response.status = sent->status();
    return sent;
  };
  auto exchange = sent_once(false);
  if (options.use_system_proxy && exchange->proxy_logon_scheme() != 0) {
    exchange = sent_once(true);
    for (int round = 0; round < PROXY_LOGON_ROUNDS && exchange->answer_proxy_logon(); ++round) {
      exchange->send(body);
      response.headers = exchange->headers();
      response.status = exchange->status();
    }
  }
  return exchange;
}

// The URL to follow from this answer, or nothing: a Location that names no
// http or https URL is not followed, nor one from HTTPS to plain HTTP; the
// 3xx itself is then the answer.
std::optional<std::string> redirect_target(const std::string& url, const Response& response,
                                           const Hop& exchange, const Options& options) {
  if (!options.follow_redirects || !is_redirect(response.status) || !exchange.location()) {
    return std::nullopt;
  }
  std::optional<std::string> next = resolve_reference(url, *exchange.location());
  try {
    target_of(*next);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (downgrades(url, *next)) return std::nullopt;
  return next;
}

// The answer's body into the response or the caller's sink: read_limit + 1
// bytes at most (read_limit is below SIZE_MAX by contract), and a body cut
// short of its announced length is a lost link.
void read_answer_body(Hop& exchange, Response& response, const Options& options,
                      const std::string& host) {
  std::size_t body_bytes = 0;
  const std::size_t most = options.read_limit + 1;
  // Sized once from the announced length, not grown as pieces arrive.
  if (!options.sink && response.content_length)
    response.body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*response.content_length, most)));
  while (body_bytes < most) {
    std::string chunk = exchange.read(most - body_bytes);
    if (chunk.empty()) {
      if (response.content_length && body_bytes < *response.content_length) {
        throw NetworkError("transfer closed with " +
                           std::to_string(*response.content_length - body_bytes) +
                           " bytes remaining to read (" + host + ")");
      }
      return;
    }
    body_bytes += chunk.size();
    if (options.sink) {
      options.sink(chunk);
    } else {
      response.body += chunk;
    }
  }
}

}  // namespace

Response fetch(const Request& request, const Options& options) {
  check_request_headers(request.headers);
  HINTERNET session = session_for(options.use_system_proxy);

  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::string cookie;
  if (options.cookies != nullptr) cookie = options.cookies->cookie_header(url);

  for (int hop = 0;; ++hop) {
    Target target = target_of(url);
    Headers headers = hop_headers(request, url, target, method, body.has_value(), cookie);
    Response response;
    auto exchange = send_hop(session, target, method, headers, body, options, response);
    // No request asks for an upgrade, and a 1xx is never the last word:
    // neither it nor a status past 599 answers the request.
    if (response.status < 200 || response.status > 599) {
      throw std::runtime_error("Malformed answer from " + target.host + ": status " +
                               std::to_string(response.status));
    }
    // Refused before anything of it counts, its cookies included.
    response.content_length = announced_length(response.headers, target.host);
    if (options.cookies != nullptr) {
      for (const auto& header : response.headers) {
        if (iequals_ascii(header.name, "Set-Cookie"))
          options.cookies->set_cookie(url, header.value);
      }
    }
    if (auto next = redirect_target(url, response, *exchange, options)) {
      if (hop + 1 > MAX_REDIRECTS) throw NetworkError("Maximum (10) redirects followed");
      if (options.on_redirect) options.on_redirect(*next);
      url = *next;
      std::string next_method = redirected_method(response.status, method);
      if (next_method != method) body.reset();
      method = next_method;
      continue;
    }

    if (options.on_head) options.on_head(response);
    read_answer_body(*exchange, response, options, target.host);
    return response;
  }
}

}  // namespace net
