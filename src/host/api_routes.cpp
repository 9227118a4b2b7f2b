#include "host/api_routes.hpp"

#include <array>
#include <thread>

#include "cloud/cloud_routes.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "host/desktop_build.hpp"
#include "host/desktop_server.hpp"
#include "lan/local_services.hpp"
#include "updater/desktop_updater.hpp"

namespace {

using Path = ApiRoute::PathRule;
using Method = ApiRoute::MethodRule;

void network_mode(DesktopHandler& h) {
  if (h.method() == "POST") {
    auto body = h.read_body(1024);
    Json parsed = body ? parse_json(*body) : Json::object();
    if (!parsed.is_object()) throw std::runtime_error("network mode body is not an object");
    auto enabled = parsed.find("enabled");
    h.server().cloud_enabled =
        enabled != parsed.end() && enabled->is_boolean() && enabled->get<bool>();
  }
  h.send(200, Json{{"ok", true}, {"enabled", h.server().cloud_enabled.load()}});
}

void keepalive(DesktopHandler& h) {
  h.send(200, Json{{"ok", true}, {"version", APP_VERSION}});
}

void app_info(DesktopHandler& h) {
  h.send(200, Json{{"ok", true},
                   {"app", APP_NAME},
                   {"version", APP_VERSION},
                   {"frontend_version", FRONTEND_VERSION},
                   {"channel", RELEASE_CHANNEL},
                   {"published", true}});
}

void app_exit(DesktopHandler& h) {
  h.send(200, Json{{"ok", true}, {"closing", true}});
  // shutdown() waits for the serve loop to end, so it cannot run here.
  DesktopServer* server = &h.server();
  std::thread([server] { server->shutdown(); }).detach();
}

const std::array ROUTES{
    ApiRoute{Path::Exact, "/api/app/network-mode", Method::Any, nullptr, false, network_mode},
    ApiRoute{Path::Exact, "/api/app/keepalive", Method::Any, nullptr, false, keepalive},
    ApiRoute{Path::Exact, "/api/app/info", Method::Get, nullptr, false, app_info},
    ApiRoute{Path::Exact, "/api/app/update/check", Method::Get, nullptr, true,
             desktop_updater::update_check},
    ApiRoute{Path::Exact, "/api/app/update/status", Method::Get, nullptr, false,
             desktop_updater::update_status},
    ApiRoute{Path::Exact, "/api/app/update/install", Method::Post, nullptr, true,
             desktop_updater::update_install},
    ApiRoute{Path::Exact, "/api/app/exit", Method::Post, nullptr, false, app_exit},
    ApiRoute{Path::Exact, "/api/local/discovery", Method::Get, nullptr, false, discovery_route},
    ApiRoute{Path::Exact, "/api/local/discovery/stop", Method::Post, nullptr, false,
             discovery_stop_route},
    ApiRoute{Path::Exact, "/api/local/wifi", Method::Get, nullptr, false,
             [](DesktopHandler& h) { h.wifi(); }},
    ApiRoute{Path::Exact, "/api/local/device", Method::Any, nullptr, false,
             [](DesktopHandler& h) { h.proxy_device(); }},
    ApiRoute{Path::Exact, "/api/web/session", Method::Get, cloud_routes::session_shortcut_applies,
             false, cloud_routes::session_shortcut},
    ApiRoute{Path::Exact, "/api/web/logout", Method::Post, cloud_routes::logout_shortcut_applies,
             false, cloud_routes::logout_shortcut},
    ApiRoute{Path::AccountFamily, "", Method::Any, nullptr, true, cloud_routes::account_relay},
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
