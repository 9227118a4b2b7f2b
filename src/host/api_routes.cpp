#include "host/api_routes.hpp"

#include "common/messages.hpp"
#include "host/route_adapters.hpp"
#include "host/services.hpp"

namespace {

// One row of the table. Rows are tried from the top.
struct ApiRoute {
  enum class Match { Exact, Prefix };
  enum class Method { Any, Get, Post };

  // Compared with the undecoded path, the query left out.
  std::string_view path;
  Match match = Match::Exact;
  Method method = Method::Any;
  // When it gives false the request goes on down the table.
  bool (*applies)(const RouteRequest&, const Services&) = nullptr;
  // While network mode is off the row answers 409 messages::NETWORK_MODE_OFF and its
  // handler is not called.
  bool needs_network = false;
  Reply (*handle)(const RouteRequest&, Services&) = nullptr;
};

using Match = ApiRoute::Match;
using Method = ApiRoute::Method;
constexpr Method GET = Method::Get;
constexpr Method POST = Method::Post;

// clang-format off
constexpr ApiRoute ROUTES[] = {
    {.path = "/api/app/network-mode", .handle = routes::network_mode},
    {.path = "/api/app/keepalive", .handle = routes::keepalive},
    {.path = "/api/app/info", .method = GET, .handle = routes::app_info},
    {.path = "/api/app/limits", .method = GET, .handle = routes::app_limits},
    {.path = "/api/app/update/check", .method = GET, .needs_network = true, .handle = routes::update_check},
    {.path = "/api/app/update/status", .method = GET, .handle = routes::update_status},
    {.path = "/api/app/update/install", .method = POST, .needs_network = true, .handle = routes::update_install},
    {.path = "/api/app/update/details", .method = GET, .handle = routes::update_details},
    {.path = "/api/app/update/details/dismiss", .method = POST, .handle = routes::update_details_dismiss},
    {.path = "/api/app/exit", .method = POST, .handle = routes::app_exit},
    {.path = "/api/local/discovery", .method = GET, .handle = routes::discovery},
    {.path = "/api/local/discovery/stop", .method = POST, .handle = routes::discovery_stop},
    {.path = "/api/local/wifi", .method = GET, .handle = routes::wifi},
    {.path = "/api/local/device", .handle = routes::device},
    {.path = "/api/local/device-list", .method = GET, .handle = routes::device_list},
    {.path = "/api/local/device-list", .method = POST, .handle = routes::device_list_replace},
    {.path = "/api/local/device-list/entry", .method = POST, .handle = routes::device_list_entry},
    {.path = "/api/web/session", .method = GET, .applies = routes::session_shortcut_applies, .handle = routes::session_shortcut},
    {.path = "/api/web/logout", .method = POST, .applies = routes::logout_shortcut_applies, .handle = routes::logout_shortcut},
    // The account family: every other path under /api/web/, and the pair status.
    {.path = "/api/web/", .match = Match::Prefix, .needs_network = true, .handle = routes::account_relay},
    {.path = "/api/desktop/pair/status", .needs_network = true, .handle = routes::account_relay},
};
// clang-format on

bool path_matches(const ApiRoute& row, std::string_view path) {
  return row.match == Match::Exact ? path == row.path : path.starts_with(row.path);
}

bool method_matches(const ApiRoute& row, std::string_view method) {
  switch (row.method) {
    case Method::Any:
      return true;
    case Method::Get:
      return method == "GET";
    case Method::Post:
      return method == "POST";
  }
  // Reached only by a value outside the enumeration; such a row matches nothing.
  return false;
}

}  // namespace

// Judged by path alone, before the table is walked, so the method and row conditions play no part.
// A new slow endpoint outside these prefixes must be added here, or it occupies a worker of the
// quick lane.
bool route_may_wait(std::string_view path) {
  return path.starts_with("/api/local/") || path.starts_with("/api/web/") ||
         path.starts_with("/api/desktop/") || path == "/api/app/update/check" ||
         path == "/api/app/update/install";
}

Reply route_api(const RouteRequest& request, Services& services) {
  for (const ApiRoute& row : ROUTES) {
    if (!path_matches(row, request.path) || !method_matches(row, request.method)) continue;
    if (row.applies && !row.applies(request, services)) continue;
    if (row.needs_network && !services.network_mode.on()) {
      return json_reply(409, error_reply(messages::NETWORK_MODE_OFF));
    }
    return row.handle(request, services);
  }
  return json_reply(404, error_reply(messages::UNKNOWN_ENDPOINT));
}
