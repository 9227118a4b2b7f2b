#include "lan/device_relay.hpp"

#include <algorithm>
#include <chrono>

#include "common/ascii.hpp"
#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "lan/private_address.hpp"
#include "net/http_client.hpp"

namespace {

// An error answer is cut here; a successful one may reach MAX_LAN_BODY.
constexpr std::size_t ERROR_BODY_LIMIT = 8 * 1024;
// Uploads can take long on a device; everything else answers quickly.
// The time-outs bound each wait; the exchange limits bound the whole call,
// so that a device that trickles its answer cannot hold it open for good.
constexpr std::chrono::seconds POST_TIMEOUT{110};
constexpr std::chrono::seconds OTHER_TIMEOUT{4};
constexpr std::chrono::minutes POST_EXCHANGE_LIMIT{10};
constexpr std::chrono::seconds OTHER_EXCHANGE_LIMIT{15};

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

// Raised by the body sink once it holds all it may keep.
struct EnoughRead {};

}  // namespace

std::optional<DeviceTarget> device_target(std::string_view ip, const std::string& path) {
  auto address = private_ip(ip);
  auto target = relay_target(path);
  if (!address || !target) return std::nullopt;
  return DeviceTarget{*address, *target};
}

Reply relay_to_device(const DeviceTarget& device, const std::string& method,
                      const std::string& content_type, std::optional<std::string> body) {
  net::Request request;
  request.method = method;
  request.url = "http://" + device.address + device.target;
  request.headers = {{"Content-Type", content_type}, {"Cache-Control", "no-cache"}};
  request.body = std::move(body);

  const bool post = method == "POST";
  auto options = net::direct_options(post ? POST_TIMEOUT : OTHER_TIMEOUT, false);
  options.deadline =
      std::chrono::steady_clock::now() + (post ? POST_EXCHANGE_LIMIT : OTHER_EXCHANGE_LIMIT);
  Reply reply{0, "", "text/plain"};
  std::size_t keep = 0;
  options.on_head = [&](const net::Response& head) {
    reply.status = head.status;
    // A type with control bytes could add lines to the reply: taken as none.
    auto type = head.header("Content-Type");
    if (type && !type->empty() && safe_header_value(*type)) reply.content_type = *type;
    // One byte past the limit tells a too large answer from one of exactly MAX_LAN_BODY.
    keep = http_status::success(reply.status) ? MAX_LAN_BODY + 1 : ERROR_BODY_LIMIT;
  };
  options.sink = [&](std::string_view chunk) {
    reply.body.append(chunk.substr(0, keep - reply.body.size()));
    if (reply.body.size() == keep) throw EnoughRead{};
  };
  try {
    net::fetch(request, options);
  } catch (const EnoughRead&) {
    // The rest of the answer is not wanted.
  }
  if (http_status::success(reply.status) && reply.body.size() > MAX_LAN_BODY) {
    throw BadInput(messages::DEVICE_ANSWER_TOO_LARGE);
  }
  return reply;
}
