// Routes of the account calls: two local shortcuts and the relay through
// the cloud session.
#include "cloud/cloud_session.hpp"
#include "common/constants.hpp"
#include "common/json.hpp"
#include "host/route_adapters.hpp"
#include "host/services.hpp"

namespace routes {

bool session_shortcut_applies(const RouteRequest&, const Services& services) {
  return !services.network_mode.on() || !services.cloud->has_session();
}

Reply session_shortcut(const RouteRequest&, Services&) {
  return json_reply(200, Json{{"ok", true}, {"logged_in", false}, {"desktop", true}});
}

bool logout_shortcut_applies(const RouteRequest&, const Services& services) {
  return !services.cloud->has_session();
}

Reply logout_shortcut(const RouteRequest&, Services&) {
  return json_reply(200, Json{{"ok", true}});
}

Reply account_relay(const RouteRequest& request, Services& services) {
  auto body = request.read_body(MAX_BODY);
  auto answer = services.cloud->request(request.target, request.method, body, request.headers);
  return Reply{.status = answer.status,
               .body = std::move(answer.body),
               .content_type = std::move(answer.content_type)};
}

}  // namespace routes
