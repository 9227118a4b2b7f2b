#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "common/messages.hpp"
#include "common/reply.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "host/api_routes.hpp"
#include "host/desktop_build.hpp"
#include "host/desktop_server.hpp"

namespace {

// Bodies up to this size are written together with the head.
constexpr std::size_t SMALL_BODY_BYTES = 16 * 1024;

bool valid_host_value(std::optional<std::string_view> host, std::uint16_t bound) {
  if (!host) return false;
  std::string_view rest = *host;
  if (rest.starts_with("127.0.0.1:")) {
    rest.remove_prefix(std::string_view("127.0.0.1:").size());
  } else if (rest.starts_with("localhost:")) {
    rest.remove_prefix(std::string_view("localhost:").size());
  } else {
    return false;
  }
  char port[8];
  auto written = std::to_chars(port, port + sizeof port, bound);
  return rest == std::string_view(port, static_cast<std::size_t>(written.ptr - port));
}

}  // namespace

InFlight::InFlight(DesktopServer& server) : clock_(&server.activity()) {
  clock_->begin_request();
}

InFlight::~InFlight() {
  if (clock_) clock_->end_request();
}

bool needs_worker(const DesktopServer& server, const wire::RequestHead& head) {
  if (!valid_host_value(head.header("Host"), server.port())) return false;
  std::string path = split_url(head.target).path;
  return path.starts_with("/api/") && !(path == "/api/health" && head.method == "GET");
}

DesktopHandler::DesktopHandler(DesktopServer& server, wire::Connection& connection,
                               wire::RequestReader& reader, wire::RequestHead head,
                               std::optional<InFlight> counted)
    : server_(server),
      connection_(connection),
      reader_(reader),
      head_(std::move(head)),
      in_flight_(std::move(counted)) {}

void DesktopHandler::run() {
  // Whatever happens to this one request (the client gone, memory running
  // out on a hostile head) ends at this connection.
  try {
    UrlParts parts = split_url(head_.target);
    path_ = parts.path;
    query_ = parts.query.value_or("");
    auto expect = head_.header("Expect");
    if (expect && iequals_ascii(*expect, "100-continue") && head_.version == "HTTP/1.1") {
      connection_.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    }
    handle_request();
  } catch (...) {
    // Nothing is logged.
  }
}

bool DesktopHandler::left_unread() const {
  if (reader_.unread() > 0 || head_.header("Transfer-Encoding")) return true;
  if (body_read_) return false;
  auto length = head_.header("Content-Length");
  if (!length) return false;
  auto parsed = parse_decimal(*length);
  return !parsed || *parsed != 0;
}

std::string DesktopHandler::header(std::string_view name, std::string_view fallback) const {
  auto value = head_.header(name);
  return std::string(value ? *value : fallback);
}

bool DesktopHandler::valid_host() const {
  return valid_host_value(head_.header("Host"), server_.port());
}

void DesktopHandler::handle_request() {
  if (!valid_host()) {
    send(403, error_reply(messages::LOOPBACK_HOST_REQUIRED));
    return;
  }
  if (!in_flight_) in_flight_.emplace(server_);

  int status = 0;
  std::string message;
  try {
    dispatch();
    return;
  } catch (const TimeoutError&) {
    status = 504;
    message = messages::TIMEOUT;
  } catch (const BadInput& error) {
    status = 400;
    message = messages::failure_text(error.what());
  } catch (const NetworkError& error) {
    status = 502;
    message = messages::failure_text(error.what());
  } catch (const std::filesystem::filesystem_error& error) {
    status = 502;
    message = messages::failure_text(error.what());
  } catch (const std::system_error& error) {
    status = 502;
    message = messages::failure_text(error.what());
  } catch (const std::exception&) {
    status = 500;
    message = messages::GENERAL_FAILURE;
  }
  // A reply already on its way cannot be taken back.
  if (!sent_) send(status, error_reply(message));
}

void DesktopHandler::dispatch() {
  const std::string& method = head_.method;
  if (path_ == "/api/health" && method == "GET") {
    send(200, server_.health_body(), JSON_TYPE);
  } else if (path_ == "/control/bootstrap.js" && method == "GET") {
    send_bootstrap();
  } else if (path_.starts_with("/api/")) {
    api_branch();
  } else if (method != "GET") {
    send(405, Json{{"error", messages::METHOD_NOT_ALLOWED}});
  } else if (path_ == "/" || path_ == "/control" || path_ == "/control/" ||
             path_ == "/index.html") {
    send_console_page();
  } else if (path_.starts_with("/control/")) {
    send_console_file();
  } else {
    send(404, Json{{"error", messages::NOT_FOUND}});
  }
}

void DesktopHandler::api_branch() {
  if (!permitted()) {
    send(403, error_reply(messages::SESSION_REQUIRED));
    return;
  }
  server_.activity().touch();
  send_route_reply(route_api(route_request(), server_.services()));
}

RouteRequest DesktopHandler::route_request() {
  RouteRequest request{
      .method = head_.method,
      .target = head_.target,
      .path = path_,
      .query = parse_query(query_),
      .headers = {},
      .body_reader = [this](std::size_t limit,
                            std::string_view too_large) { return read_body(limit, too_large); },
  };
  for (std::string_view name : ROUTE_HEADERS) {
    if (auto value = head_.header(name)) {
      request.headers.push_back({std::string(name), std::string(*value)});
    }
  }
  return request;
}

long long DesktopHandler::content_length() const {
  // Repeats that disagree leave the body's end in doubt, and a proxy or a
  // device behind the relay may pick the other one: refused like an
  // unreadable value. Repeats of one number are harmless.
  std::optional<long long> length;
  for (const auto& [name, value] : head_.headers) {
    if (!iequals_ascii(name, "Content-Length")) continue;
    auto parsed = parse_decimal(value);
    if (!parsed || (length && *parsed != *length)) throw BadInput(messages::BAD_REQUEST_LENGTH);
    length = parsed;
  }
  return length.value_or(0);  // a missing header counts as "0"
}

std::optional<std::string> DesktopHandler::read_body(std::size_t limit,
                                                     std::string_view too_large) {
  // A chunked body has no Content-Length; read as "no body" it would be
  // silently misread (a switch turned off instead of on), so refuse it.
  if (!header("Transfer-Encoding").empty()) throw BadInput(messages::CHUNKED_BODY);
  // However large, a value over any limit is just "too large".
  long long length = content_length();
  if (length < 0 || static_cast<unsigned long long>(length) > limit) {
    throw BadInput(std::string(too_large));
  }
  if (length == 0) return std::nullopt;
  std::string body = reader_.read_exactly(static_cast<std::size_t>(length));
  // A cut body must never pass for a whole one.
  if (body.size() != static_cast<std::size_t>(length)) {
    throw BadInput(messages::BODY_INCOMPLETE);
  }
  body_read_ = true;
  return body;
}

void DesktopHandler::send(int status, const Json& data) {
  send(json_reply(status, data));
}

void DesktopHandler::send(const Reply& reply) {
  send(reply.status, reply.body, reply.content_type);
}

void DesktopHandler::send_route_reply(const Reply& reply) {
  if (reply.after == AfterReply::EndHostAnyway) {
    try {
      send(reply);
    } catch (...) {
      server_.shutdown_soon();
      throw;
    }
  } else {
    send(reply);
  }
  if (reply.after != AfterReply::Nothing) server_.shutdown_soon();
}

std::string DesktopHandler::reply_head(int status, std::string_view content_type,
                                       std::uint64_t length) const {
  // Whatever a device or the cloud answered, the reply carries a real final
  // status and no header line of anyone else's making.
  if (status < 200 || status > 599) {
    throw std::runtime_error("no reply can carry status " + std::to_string(status));
  }
  if (!safe_header_value(content_type)) throw std::runtime_error("content type with control bytes");
  static const std::string SERVER_LINE = std::string("Server: ") + wire::SERVER_HEADER + "\r\n";
  static constexpr std::string_view FIXED_TAIL =
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Cross-Origin-Resource-Policy: same-origin\r\n"
      "X-Frame-Options: DENY\r\n"
      "Connection: close\r\n\r\n";
  std::string head;
  head.reserve(256 + content_type.size());
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += http_status::reason_phrase(status);
  head += "\r\n";
  head += SERVER_LINE;
  head += "Date: ";
  head += wire::http_date();
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(length);
  head += "\r\n";
  head += FIXED_TAIL;
  return head;
}

void DesktopHandler::send(int status, std::string_view bytes, std::string_view content_type) {
  std::string head = reply_head(status, content_type, bytes.size());
  // A small body goes out with the head in one write, and so in one packet.
  if (bytes.size() <= SMALL_BODY_BYTES) {
    // A failure here counts as one while the head was written; the client
    // is gone either way, and the error reply after it fails as well.
    head.reserve(head.size() + bytes.size());
    head += bytes;
    connection_.write_all(head);
    sent_ = true;
    return;
  }
  connection_.write_all(head);
  sent_ = true;
  try {
    connection_.write_all(bytes);
  } catch (const NetworkError&) {
    // The client left while the body was on its way: the reply counts as sent.
  }
}

void DesktopHandler::send_file(int status, std::unique_ptr<platform::FileForSending> file,
                               std::string_view content_type) {
  std::string head = reply_head(status, content_type, file->size());
  connection_.write_file(head, std::move(file));
  sent_ = true;
}
