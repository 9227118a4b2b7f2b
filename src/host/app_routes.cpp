// Routes of the application's own endpoints.
#include <stdexcept>

#include "common/constants.hpp"
#include "common/json.hpp"
#include "host/desktop_build.hpp"
#include "host/route_adapters.hpp"
#include "host/services.hpp"

namespace routes {

namespace {
constexpr std::size_t NETWORK_MODE_BODY_LIMIT = 1024;
}  // namespace

Reply network_mode(const RouteRequest& request, Services& services) {
  if (request.method == "POST") {
    auto body = request.read_body(NETWORK_MODE_BODY_LIMIT);
    Json parsed = body ? parse_json(*body) : Json::object();
    if (!parsed.is_object()) throw std::runtime_error("network mode body is not an object");
    auto enabled = parsed.find("enabled");
    services.network_mode.set(enabled != parsed.end() && enabled->is_boolean() &&
                              enabled->get<bool>());
  }
  return json_reply(200, Json{{"ok", true}, {"enabled", services.network_mode.on()}});
}

Reply keepalive(const RouteRequest&, Services&) {
  return json_reply(200, Json{{"ok", true}, {"version", APP_VERSION}});
}

Reply app_info(const RouteRequest&, Services&) {
  return json_reply(200, Json{{"ok", true},
                              {"app", APP_NAME},
                              {"version", APP_VERSION},
                              {"frontend_version", FRONTEND_VERSION},
                              {"channel", RELEASE_CHANNEL},
                              {"published", true}});
}

// What the console checks before it sends: the relay's limits in both
// directions and the limit of the host's own request bodies, so that the
// page never keeps a copy of them.
Reply app_limits(const RouteRequest&, Services&) {
  return json_reply(200, Json{{"ok", true},
                              {"relay_request_bytes", MAX_LAN_BODY},
                              {"relay_answer_bytes", MAX_LAN_BODY},
                              {"request_body_bytes", MAX_BODY}});
}

Reply app_exit(const RouteRequest&, Services&) {
  Reply reply = json_reply(200, Json{{"ok", true}, {"closing", true}});
  reply.after = AfterReply::EndHost;
  return reply;
}

}  // namespace routes
