// Route adapters of the self-update: check, status, install, and the
// details of the install's side that the console shows.
#include "common/url.hpp"
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"
#include "updater/updater.hpp"

namespace routes {

void update_check(DesktopHandler& h) {
  // The first non-empty `force` decides; only "1" forces a cloud check.
  bool force = false;
  for (const auto& [name, value] : parse_query(h.query())) {
    if (name != "force" || value.empty()) continue;
    force = value == "1";
    break;
  }
  h.send(h.server().updater.check(force));
}

void update_status(DesktopHandler& h) {
  h.send(h.server().updater.status());
}

void update_install(DesktopHandler& h) {
  desktop_updater::InstallResult result =
      h.server().updater.install([&h] { return h.read_body(desktop_updater::INSTALL_BODY_LIMIT); });
  if (!result.started()) {
    h.send(result.reply());
    return;
  }
  // The installer waits for this process to end, so the host ends even when
  // the console has gone before the reply is out.
  try {
    h.send(result.reply());
  } catch (...) {
    h.server().shutdown_soon();
    throw;
  }
  h.server().shutdown_soon();
}

void update_details(DesktopHandler& h) {
  h.send(h.server().updater.details());
}

void update_details_dismiss(DesktopHandler& h) {
  h.send(h.server().updater.dismiss_last_install());
}

}  // namespace routes
