#include "common/text.hpp"
#include "host/desktop_server.hpp"
#include "lan/local_services.hpp"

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

void discovery_route(DesktopHandler& handler) {
  QueryPairs query = parse_query(handler.query());
  bool legacy = parameter(query, "legacy") == "1";
  auto known = split_commas(parameter(query, "ips").value_or(""));
  handler.send(200, discover(legacy, known, parameter(query, "seed").value_or("")));
}

void discovery_stop_route(DesktopHandler& handler) {
  stop_discovery();
  handler.send(200, Json{{"ok", true}});
}
