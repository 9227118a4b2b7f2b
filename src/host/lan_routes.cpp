// Routes of the local-network endpoints: discovery, Wi-Fi list and the
// device relay.
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "host/route_adapters.hpp"
#include "host/services.hpp"
#include "lan/device_relay.hpp"

namespace routes {

namespace {

// First non-empty value of a form parameter: an empty value counts as absent.
std::optional<std::string> parameter(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name && !value.empty()) return value;
  return std::nullopt;
}

// Split at every comma, nothing trimmed; "" gives one empty entry.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

Reply discovery(const RouteRequest& request, Services& services) {
  const QueryPairs& query = request.query;
  bool legacy = parameter(query, "legacy") == "1";
  auto known = split_commas(parameter(query, "ips").value_or(""));
  return json_reply(
      200, services.discovery->discover(legacy, known, parameter(query, "seed").value_or("")));
}

Reply discovery_stop(const RouteRequest&, Services& services) {
  services.discovery->stop();
  return json_reply(200, Json{{"ok", true}});
}

Reply wifi(const RouteRequest&, Services& services) {
  return json_reply(200, services.lan.wifi_networks());
}

Reply device(const RouteRequest& request, Services& services) {
  // The target is judged before the body's length is even looked at.
  auto target = device_target(first_query_value(request.query, "ip").value_or(""),
                              first_query_value(request.query, "path").value_or(""));
  if (!target) throw BadInput(messages::PRIVATE_ENDPOINT_REQUIRED);
  std::optional<std::string> body = request.read_body(MAX_LAN_BODY);
  return services.lan.relay_to_device(*target, request.method,
                                      request.header("Content-Type", "application/octet-stream"),
                                      std::move(body));
}

}  // namespace routes
