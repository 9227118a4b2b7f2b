// net::fetch over libcurl. One easy handle per call, driven by a multi loop
// so that the per-wait limit can be measured here with fine resolution:
// libcurl only knows whole-transfer and low-speed limits, neither of which
// means "no byte moved for this long".
#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "build_settings.hpp"
#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/url.hpp"
#include "net/answer_head.hpp"
#include "net/http_client.hpp"
#include "net/request_head.hpp"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long MAX_REDIRECTS = 10;
constexpr long BUFFER_SIZE = 64 * 1024;
constexpr long POLL_MS = 25;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("HTTP client initialisation failed");
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The URL's host as messages name it.
std::string host_of(const std::string& url) {
  return split_authority(split_url(url).authority.value_or("")).host;
}

std::runtime_error malformed(const std::string& host, const std::string& what) {
  return std::runtime_error("Malformed answer from " + host + ": " + what);
}

// State shared with the libcurl callbacks of one exchange.
struct Exchange {
  CURL* easy = nullptr;
  const Options* options = nullptr;
  std::string host;
  // Status 0 until a non-interim head is in; one that a followed redirect
  // may still replace is held here undelivered.
  Response response;
  Headers current_headers;    // of the head being received
  bool head_started = false;  // some head byte of the current hop arrived
  bool head_delivered = false;
  bool interim_seen = false;  // a whole 1xx head arrived
  bool connected = false;     // TCP (and TLS) up for the current hop
  bool limit_reached = false;
  std::size_t body_bytes = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  std::exception_ptr failure;

  // The answer's head goes to the caller once; it must carry a real status.
  void deliver_head() {
    if (head_delivered) return;
    if (response.status == 0) throw malformed(host, "no final status");
    head_delivered = true;
    if (options->on_head) options->on_head(response);
  }

  // The blank line after a head: decide whether it is the final answer.
  void end_of_head() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status > 599) throw malformed(host, "status " + std::to_string(status));
    // No request asks for an upgrade, so a switch answers none of them
    // (libcurl would pass what follows on as the body).
    if (status == 101) throw malformed(host, "101 Switching Protocols without an upgrade");
    if (status < 200) {
      interim_seen = true;  // the real head follows
      return;
    }
    // Refused before anything of it counts, its cookies included.
    const auto length = announced_length(current_headers, host);

    if (options->cookies != nullptr) {
      char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      for (const auto& header : current_headers) {
        if (iequals_ascii(header.name, "Set-Cookie")) {
          options->cookies->set_cookie(url != nullptr ? url : "", header.value);
        }
      }
    }

    response.status = static_cast<int>(status);
    response.headers = current_headers;
    response.content_length = length;

    // Whether libcurl follows a 3xx (its Location read its own way) shows
    // only in what comes next: another head, or body bytes or the end of
    // the exchange, which make this 3xx the answer.
    if (options->follow_redirects && status >= 300 && status < 400) {
      connected = false;  // what follows is (mostly) connecting to the next hop
      return;
    }
    deliver_head();
  }

  void header_line(std::string_view line) {
    last_activity = Clock::now();
    head_started = true;
    if (line.starts_with("HTTP/")) {
      current_headers.clear();
      if (!head_delivered) response = Response{};  // a held 3xx was followed
      return;
    }
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
      content.remove_suffix(1);
    }
    if (content.empty()) {
      end_of_head();
      return;
    }
    add_head_line(current_headers, content);
  }

  // Returns how many bytes were taken; fewer than offered stops the transfer.
  std::size_t body_chunk(std::string_view chunk) {
    last_activity = Clock::now();
    connected = true;  // also after a held 3xx: libcurl reads its body, so it stays
    deliver_head();
    // read_limit + 1 bytes at most; read_limit is below SIZE_MAX by contract.
    std::size_t allowed = options->read_limit + 1 - body_bytes;
    bool stop = chunk.size() >= allowed;
    if (stop) chunk = chunk.substr(0, allowed);
    if (body_bytes == 0 && !options->sink && response.content_length) {
      // Sized once from the announced length, not grown as pieces arrive.
      response.body.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(*response.content_length, options->read_limit + 1)));
    }
    body_bytes += chunk.size();
    if (options->sink) {
      if (!chunk.empty()) options->sink(chunk);
    } else {
      response.body.append(chunk);
    }
    if (stop) {
      limit_reached = true;
      return 0;
    }
    return chunk.size();
  }
};

// Out of time, classified by the step that was waiting: connecting or
// sending is the link's failure, waiting for or reading the answer a time-out.
[[noreturn]] void raise_out_of_time(const Exchange& exchange, const std::string& after) {
  const std::string& host = exchange.host;
  if (!exchange.connected) throw NetworkError("Connecting to " + host + " timed out" + after);
  curl_off_t sent = 0, to_send = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &to_send);
  if (!exchange.head_started && to_send > 0 && sent < to_send) {
    throw NetworkError("Sending the request to " + host + " timed out" + after);
  }
  throw TimeoutError("Timed out waiting for " + host + after);
}

long milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The caller's cancel and the whole exchange's deadline. Looked at before
// every step of the loop and in every callback: when the answer is already
// there, libcurl hands over many pieces within one step.
void check_abandoned(const Exchange& exchange) {
  const Options& options = *exchange.options;
  if (options.cancelled && options.cancelled()) throw NetworkError("Request cancelled");
  auto now = Clock::now();
  if (options.deadline && now >= *options.deadline) {
    raise_out_of_time(
        exchange,
        " after " + std::to_string(milliseconds_between(exchange.started, now)) + " ms in all");
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  try {
    check_abandoned(*exchange);
    exchange->header_line(std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    exchange->failure = std::current_exception();
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  try {
    check_abandoned(*exchange);
    std::size_t taken = exchange->body_chunk(std::string_view(data, size * count));
    return taken == size * count ? taken : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    exchange->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int on_connected(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  long redirects = 0;
  curl_easy_getinfo(exchange->easy, CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects > 0 && exchange->options->on_redirect) {
    // Connected to the next hop, nothing sent yet: the caller may refuse it.
    char* url = nullptr;
    curl_easy_getinfo(exchange->easy, CURLINFO_EFFECTIVE_URL, &url);
    try {
      exchange->options->on_redirect(url != nullptr ? url : "");
    } catch (...) {
      exchange->failure = std::current_exception();
      return CURL_PREREQFUNC_ABORT;
    }
  }
  exchange->connected = true;
  exchange->head_started = false;
  exchange->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Failures of the peer or the path to it versus answers that are not HTTP.
bool is_network_failure(CURLcode code, const std::string& text) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_AGAIN:
    case CURLE_PROXY:
      return true;
    case CURLE_RECV_ERROR:
      // A broken chunked encoding is a malformed answer, not a lost link.
      return text.find("chunked-encoding") == std::string::npos;
    default:
      return false;
  }
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("HTTP client set-up failed: ") + curl_easy_strerror(code));
  }
}

// The request's header list in the caller's order, plus the few lines that
// keep libcurl from adding headers of its own.
std::unique_ptr<curl_slist, SlistDeleter> header_list(const Request& request,
                                                      const std::string& cookie,
                                                      bool follow_redirects) {
  // A caller's Host that names the URL's own authority is the one libcurl
  // writes itself, and then also the right one on a redirect hop to another
  // port, to which libcurl would carry a Host of the caller's.
  const std::string authority = split_url(request.url).authority.value_or("");
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::runtime_error("out of memory");
    list.release();
    list.reset(grown);
  };
  for (const auto& header : request.headers) {
    if (follow_redirects && iequals_ascii(header.name, "Host") &&
        iequals_ascii(header.value, authority)) {
      continue;
    }
    // "Name:" would remove the header; "Name;" sends it empty.
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!cookie.empty()) add("Cookie: " + cookie);
  if (!find_header(request.headers, "Expect")) add("Expect:");
  if (!find_header(request.headers, "Accept")) add("Accept:");
  if (!request.body && request.method == "POST" && !find_header(request.headers, "Content-Type")) {
    add("Content-Type:");
  }
  return list;
}

// Every option of one exchange on its easy handle: the URL and method, the
// headers in the caller's order, TLS, proxy and redirect rules, the
// connect limit and the callbacks that feed `exchange`.
void configure(CURL* easy, const Request& request, const Options& options, curl_slist* headers,
               char* error_text, Exchange& exchange) {
  set(easy, CURLOPT_ERRORBUFFER, error_text);
  set(easy, CURLOPT_URL, request.url.c_str());
  // Relayed targets go out as the caller wrote them ("/./" included).
  set(easy, CURLOPT_PATH_AS_IS, 1L);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // From HTTPS no redirect leads to plain HTTP: such a 3xx is the answer.
  bool secure = iequals_ascii(split_url(request.url).scheme.value_or(""), "https");
  set(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_FORBID_REUSE, 1L);
  set(easy, CURLOPT_BUFFERSIZE, BUFFER_SIZE);
  set(easy, CURLOPT_HTTPHEADER, headers);

  if (!options.use_system_proxy) set(easy, CURLOPT_PROXY, "");

  set(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  set(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);

  set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string& ca_bundle =
      options.ca_bundle.empty() ? build_settings::CA_BUNDLE : options.ca_bundle;
  if (!ca_bundle.empty()) {
    // A named bundle is the whole trust store, not an addition to the system's
    // (libcurl keeps a copy of the path).
    set(easy, CURLOPT_CAINFO, ca_bundle.c_str());
    set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  if (request.body) {
    set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(easy, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(easy, CURLOPT_POSTFIELDS, "");
  } else {
    set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(easy, CURLOPT_HEADERFUNCTION, on_header);
  set(easy, CURLOPT_HEADERDATA, &exchange);
  set(easy, CURLOPT_WRITEFUNCTION, on_body);
  set(easy, CURLOPT_WRITEDATA, &exchange);
  set(easy, CURLOPT_PREREQFUNCTION, on_connected);
  set(easy, CURLOPT_PREREQDATA, &exchange);
}

// Drives the exchange until libcurl is done with it, a callback failed, or
// a wait ran out of time; answers libcurl's result for the handle.
CURLcode pump(CURLM* multi, CURL* easy, Exchange& exchange, const Options& options) {
  // Bytes moved in either direction, as libcurl counts them.
  auto progress = [easy] {
    curl_off_t up = 0, down = 0;
    long head = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
    return std::tuple(up, down, head);
  };
  auto last_progress = progress();
  exchange.started = exchange.last_activity = Clock::now();

  int running = 1;
  while (true) {
    // Neither a trickling peer nor a quiet one keeps the caller longer than
    // one poll past the cancel or the deadline.
    check_abandoned(exchange);
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
    if (running == 0 || exchange.failure) break;

    auto now = Clock::now();
    auto current = progress();
    if (current != last_progress) {
      last_progress = current;
      exchange.last_activity = now;
    }
    auto limit = exchange.connected ? options.wait_timeout : options.connect_timeout;
    long left =
        static_cast<long>(limit.count()) - milliseconds_between(exchange.last_activity, now);
    if (left <= 0) {
      raise_out_of_time(
          exchange,
          " after " + std::to_string(milliseconds_between(exchange.last_activity, now)) + " ms");
    }
    long wait = std::min<long>(POLL_MS, left + 1);
    if (options.deadline) wait = std::min(wait, milliseconds_between(now, *options.deadline) + 1);
    code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
  }
  if (exchange.failure) std::rethrow_exception(exchange.failure);

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  return result;
}

// libcurl's result as the caller's answer or as one of the error model's
// failures.
void classify(CURLcode result, const Exchange& exchange, const std::string& host,
              const char* error_text) {
  // libcurl gave up on the Location of a held 3xx: not followed, so that
  // 3xx is the answer (its body was already dropped for the redirect).
  bool redirect_refused = (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) &&
                          !exchange.head_delivered && exchange.response.status >= 300 &&
                          exchange.response.status < 400;
  // Interim heads and then the end: the peer's last word was a 1xx.
  if (result == CURLE_GOT_NOTHING && exchange.interim_seen && exchange.response.status == 0) {
    throw malformed(host, "only an interim 1xx answer");
  }
  if (result != CURLE_OK && !redirect_refused &&
      !(result == CURLE_WRITE_ERROR && exchange.limit_reached)) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (!host.empty() && text.find(host) == std::string::npos) text += " (" + host + ")";
    if (is_network_failure(result, text)) throw NetworkError(text);
    throw std::runtime_error(text);
  }
}

}  // namespace

Response fetch(const Request& request, const Options& options) {
  check_request_headers(request.headers);
  global_init();
  const std::string host = host_of(request.url);
  std::string cookie;
  if (options.cookies != nullptr) cookie = options.cookies->cookie_header(request.url);
  // Everything the handle points at is declared first, so it outlives the handle.
  auto headers = header_list(request, cookie, options.follow_redirects);
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.options = &options;
  exchange.host = host;

  std::unique_ptr<CURL, EasyDeleter> easy_handle(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi_handle(curl_multi_init());
  if (!easy_handle || !multi_handle) throw std::runtime_error("HTTP client set-up failed");
  CURL* easy = easy_handle.get();
  exchange.easy = easy;
  configure(easy, request, options, headers.get(), error_text, exchange);

  if (curl_multi_add_handle(multi_handle.get(), easy) != CURLM_OK) {
    throw std::runtime_error("HTTP client set-up failed");
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi_handle.get(), easy};

  classify(pump(multi_handle.get(), easy, exchange, options), exchange, host, error_text);
  exchange.deliver_head();
  return std::move(exchange.response);
}

}  // namespace net
