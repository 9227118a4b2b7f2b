// Route adapters of the account calls: two local shortcuts and the relay
// through the cloud session.
#include <stdexcept>

#include "cloud/cloud_session.hpp"
#include "common/constants.hpp"
#include "common/json.hpp"
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"

namespace routes {

namespace {
bool has_session(DesktopHandler& h) {
  // The pointer is tested first, so a server without a cloud object counts as having no session.
  return h.server().cloud && h.server().cloud->has_session();
}
}  // namespace

bool session_shortcut_applies(DesktopHandler& h) {
  // With the network off, even a stored session is reported as logged out. Otherwise the request
  // falls through to the relay.
  return !h.server().cloud_enabled || !has_session(h);
}

void session_shortcut(DesktopHandler& h) {
  h.send(200, Json{{"ok", true}, {"logged_in", false}, {"desktop", true}});
}

bool logout_shortcut_applies(DesktopHandler& h) {
  // The network setting is not asked: with a session and the network off, logout reaches the relay
  // row and gets its 409.
  return !has_session(h);
}

void logout_shortcut(DesktopHandler& h) {
  h.send(200, Json{{"ok", true}});
}

void account_relay(DesktopHandler& h) {
  // The body is read before the cloud check.
  auto body = h.read_body(MAX_BODY);
  if (!h.server().cloud) throw std::runtime_error("no cloud session");
  auto answer = h.server().cloud->request(h.target(), h.method(), body, h.headers());
  h.send(answer.status, answer.body, answer.content_type);
}

}  // namespace routes
