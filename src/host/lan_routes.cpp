// Route adapters of the local-network endpoints: discovery, Wi-Fi list and
// the device relay.
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/url.hpp"
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"
#include "lan/device_relay.hpp"
#include "lan/wifi_list.hpp"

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

void discovery(DesktopHandler& h) {
  QueryPairs query = parse_query(h.query());
  bool legacy = parameter(query, "legacy") == "1";
  auto known = split_commas(parameter(query, "ips").value_or(""));
  h.send(200, h.server().discovery.discover(legacy, known, parameter(query, "seed").value_or("")));
}

void discovery_stop(DesktopHandler& h) {
  h.server().discovery.stop();
  h.send(200, Json{{"ok", true}});
}

void wifi(DesktopHandler& h) {
  h.send(200, wifi_networks());
}

void device(DesktopHandler& h) {
  QueryPairs query = parse_query(h.query());
  // The target is judged before the body's length is even looked at.
  auto target = device_target(first_query_value(query, "ip").value_or(""),
                              first_query_value(query, "path").value_or(""));
  if (!target) throw BadInput("Private device endpoint required");
  std::optional<std::string> body = h.read_body(MAX_LAN_BODY);
  h.send(relay_to_device(*target, h.method(), h.header("Content-Type", "application/octet-stream"),
                         std::move(body)));
}

}  // namespace routes
