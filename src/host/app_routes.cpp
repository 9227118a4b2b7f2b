// Route adapters of the application's own endpoints.
#include <stdexcept>

#include "common/constants.hpp"
#include "common/json.hpp"
#include "host/desktop_build.hpp"
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"

namespace routes {

void network_mode(DesktopHandler& h) {
  if (h.method() == "POST") {
    // No body counts as an empty object and so switches the network off, as does any "enabled"
    // other than a JSON true: {"enabled": 1} gives false. Malformed JSON raises before the setting
    // is touched.
    auto body = h.read_body(1024);
    Json parsed = body ? parse_json(*body) : Json::object();
    if (!parsed.is_object()) throw std::runtime_error("network mode body is not an object");
    auto enabled = parsed.find("enabled");
    h.server().cloud_enabled =
        enabled != parsed.end() && enabled->is_boolean() && enabled->get<bool>();
  }
  // Methods other than POST skip the change and just report the current setting.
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
  // The reply is sent before the shutdown is requested, so the console can still learn that the
  // program is closing.
  h.server().shutdown_soon();
}

}  // namespace routes
