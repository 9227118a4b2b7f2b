// Routes of the self-update: check, status, install, and the details of the
// install's side that the console shows.
#include "host/route_adapters.hpp"
#include "host/services.hpp"
#include "updater/updater.hpp"

namespace routes {

Reply update_check(const RouteRequest& request, Services& services) {
  // The first non-empty `force` decides; only "1" forces a cloud check.
  bool force = false;
  for (const auto& [name, value] : request.query) {
    if (name != "force" || value.empty()) continue;
    force = value == "1";
    break;
  }
  return services.updater->check(force);
}

Reply update_status(const RouteRequest&, Services& services) {
  return services.updater->status();
}

Reply update_install(const RouteRequest& request, Services& services) {
  desktop_updater::InstallResult result = services.updater->install(
      [&request] { return request.read_body(desktop_updater::INSTALL_BODY_LIMIT); });
  Reply reply = result.reply();
  // The installer waits for this process to end, so the host ends even when
  // the console has gone before the reply is out.
  if (result.started()) reply.after = AfterReply::EndHostAnyway;
  return reply;
}

Reply update_details(const RouteRequest&, Services& services) {
  return services.updater->details();
}

Reply update_details_dismiss(const RouteRequest&, Services& services) {
  return services.updater->dismiss_last_install();
}

}  // namespace routes
