#include <algorithm>
#include <chrono>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "host/desktop_server.hpp"
#include "lan/local_services.hpp"
#include "net/http_client.hpp"

namespace {

// An error answer is cut here; a successful one may reach MAX_LAN_BODY.
constexpr std::size_t ERROR_BODY_LIMIT = 8192;
// Uploads can take long on a device; everything else answers quickly.
constexpr std::chrono::seconds POST_TIMEOUT{110};
constexpr std::chrono::seconds OTHER_TIMEOUT{4};

bool accepted_path(std::string_view path) {
  return path == "/api/power" || std::find(ALLOWED.begin(), ALLOWED.end(), path) != ALLOWED.end();
}

// Only visible ASCII may stand in the target of a request line.
bool fits_request_line(std::string_view target) {
  return std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The path and query to send for the console's `path` value, or nullopt when
// it is not a plain path to an accepted endpoint. A fragment is not sent.
std::optional<std::string> relay_target(const std::string& value) {
  UrlParts url = split_url(value);
  if (url.scheme || url.authority) return std::nullopt;
  if (!value.starts_with('/') || value.starts_with("//")) return std::nullopt;
  if (!accepted_path(url.path)) return std::nullopt;
  std::string target = url.path;
  if (url.query) target += "?" + *url.query;
  if (!fits_request_line(target)) return std::nullopt;
  return target;
}

bool success(int status) {
  return status >= 200 && status <= 299;
}

// Raised by the body sink once it holds all it may keep.
struct EnoughRead {};

}  // namespace

void DesktopHandler::proxy_device() {
  QueryPairs parameters = parse_query(query());
  auto address = private_ip(std::string_view(first_query_value(parameters, "ip").value_or("")));
  auto target = relay_target(first_query_value(parameters, "path").value_or(""));
  if (!address || !target) throw BadInput("Private device endpoint required");
  std::optional<std::string> body = read_body(MAX_LAN_BODY);

  net::Request request;
  request.method = method();
  request.url = "http://" + *address + *target;
  request.headers = {{"Content-Type", header("Content-Type", "application/octet-stream")},
                     {"Cache-Control", "no-cache"}};
  request.body = std::move(body);

  auto options = net::direct_options(method() == "POST" ? POST_TIMEOUT : OTHER_TIMEOUT, false);
  int status = 0;
  std::string content_type = "text/plain";
  std::string answer;
  std::size_t keep = 0;
  options.on_head = [&](const net::Response& head) {
    status = head.status;
    // A type with control bytes could add lines to the reply: taken as none.
    auto type = head.header("Content-Type");
    if (type && !type->empty() && safe_header_value(*type)) content_type = *type;
    // One byte past the limit tells a too large answer from one of exactly MAX_LAN_BODY.
    keep = success(status) ? MAX_LAN_BODY + 1 : ERROR_BODY_LIMIT;
  };
  options.sink = [&](std::string_view chunk) {
    answer.append(chunk.substr(0, keep - answer.size()));
    if (answer.size() == keep) throw EnoughRead{};
  };
  try {
    net::fetch(request, options);
  } catch (const EnoughRead&) {
    // The rest of the answer is not wanted.
  }
  if (success(status) && answer.size() > MAX_LAN_BODY) throw BadInput("Device response too large");
  send(status, answer, content_type);
}
