#include "host/api_routes.hpp"

#include <array>

#include "common/reply.hpp"
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"

namespace {

using Path = ApiRoute::PathRule;
using Method = ApiRoute::MethodRule;

const std::array ROUTES{
    ApiRoute{Path::Exact, "/api/app/network-mode", Method::Any, nullptr, false,
             routes::network_mode},
    ApiRoute{Path::Exact, "/api/app/keepalive", Method::Any, nullptr, false, routes::keepalive},
    ApiRoute{Path::Exact, "/api/app/info", Method::Get, nullptr, false, routes::app_info},
    ApiRoute{Path::Exact, "/api/app/update/check", Method::Get, nullptr, true,
             routes::update_check},
    ApiRoute{Path::Exact, "/api/app/update/status", Method::Get, nullptr, false,
             routes::update_status},
    ApiRoute{Path::Exact, "/api/app/update/install", Method::Post, nullptr, true,
             routes::update_install},
    ApiRoute{Path::Exact, "/api/app/update/details", Method::Get, nullptr, false,
             routes::update_details},
    ApiRoute{Path::Exact, "/api/app/update/details/dismiss", Method::Post, nullptr, false,
             routes::update_details_dismiss},
    ApiRoute{Path::Exact, "/api/app/exit", Method::Post, nullptr, false, routes::app_exit},
    ApiRoute{Path::Exact, "/api/local/discovery", Method::Get, nullptr, false, routes::discovery},
    ApiRoute{Path::Exact, "/api/local/discovery/stop", Method::Post, nullptr, false,
             routes::discovery_stop},
    ApiRoute{Path::Exact, "/api/local/wifi", Method::Get, nullptr, false, routes::wifi},
    ApiRoute{Path::Exact, "/api/local/device", Method::Any, nullptr, false, routes::device},
    ApiRoute{Path::Exact, "/api/local/device-list", Method::Get, nullptr, false,
             routes::device_list},
    ApiRoute{Path::Exact, "/api/local/device-list", Method::Post, nullptr, false,
             routes::device_list_replace},
    ApiRoute{Path::Exact, "/api/local/device-list/entry", Method::Post, nullptr, false,
             routes::device_list_entry},
    ApiRoute{Path::Exact, "/api/web/session", Method::Get, routes::session_shortcut_applies, false,
             routes::session_shortcut},
    ApiRoute{Path::Exact, "/api/web/logout", Method::Post, routes::logout_shortcut_applies, false,
             routes::logout_shortcut},
    ApiRoute{Path::AccountFamily, "", Method::Any, nullptr, true, routes::account_relay},
};

bool path_matches(const ApiRoute& row, std::string_view path) {
  if (row.path_rule == Path::Exact) return path == row.path;
  return path.starts_with("/api/web/") || path == "/api/desktop/pair/status";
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
  return false;
}

}  // namespace

std::span<const ApiRoute> api_routes() {
  return ROUTES;
}

bool route_may_wait(std::string_view path) {
  return path.starts_with("/api/local/") || path.starts_with("/api/web/") ||
         path.starts_with("/api/desktop/") || path == "/api/app/update/check" ||
         path == "/api/app/update/install";
}

void route_api(DesktopHandler& h) {
  for (const ApiRoute& row : ROUTES) {
    if (!path_matches(row, h.path()) || !method_matches(row, h.method())) continue;
    if (row.applies && !row.applies(h)) continue;
    if (row.needs_network && !h.server().cloud_enabled) {
      h.send(409, error_reply("请先开启联网"));
      return;
    }
    if (!row.handle) continue;
    row.handle(h);
    return;
  }
  h.send(404, error_reply("Unknown desktop endpoint"));
}
