// The notification-area icon's actions on the running host. Updates go
// through the same entries as the update routes, with the same network
// mode gate; "Exit" ends the host as the console's exit does.
#include "launcher/tray.hpp"

#include <atomic>
#include <cmath>
#include <thread>

#include "common/json.hpp"

namespace {

using windows_messages::UpdateFinding;

// What the icon's actions reach of the host: its end, the updater, network
// mode and the activity clock.
struct TrayWiring {
  DesktopServer& server;
  desktop_updater::Updater& updater;
  const NetworkMode& network_mode;
  const ActivityClock& activity;
  std::string url;
  long long idle_timeout;
  // Set once the icon exists; its actions may run from then on.
  std::atomic<platform::TrayIcon*> icon{nullptr};
};

long long idle_left(TrayWiring& w) {
  if (w.idle_timeout == 0) return -1;
  double left = static_cast<double>(w.idle_timeout) - w.activity.since_touch();
  return left <= 0 ? 0 : static_cast<long long>(std::ceil(left));
}

std::string waiting_version(TrayWiring& w) {
  auto state = w.updater.snapshot();
  return state.state == "available" ? state.latest_version : "";
}

void tell(TrayWiring& w, UpdateFinding finding, const std::string& detail) {
  if (auto* icon = w.icon.load()) icon->notify_update(finding, detail);
}

std::string error_of(const Reply& reply) {
  Json body = Json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "HTTP " + std::to_string(reply.status);
}

// On a thread of its own: the check may wait for the cloud.
void check_for_updates(TrayWiring& w) {
  if (!w.network_mode.on()) {
    tell(w, UpdateFinding::NetworkOff, "");
    return;
  }
  std::thread([&w] {
    Reply reply = w.updater.check(true);
    Json body = Json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !body.is_object()) {
      tell(w, UpdateFinding::Failed, error_of(reply));
    } else if (body.value("update_available", false)) {
      tell(w, UpdateFinding::Available, waiting_version(w));
    } else {
      tell(w, UpdateFinding::Latest, "");
    }
  }).detach();
}

void install_update(TrayWiring& w, const std::string& version) {
  if (!w.network_mode.on()) {
    tell(w, UpdateFinding::NetworkOff, "");
    return;
  }
  std::thread([&w, version] {
    desktop_updater::InstallResult result = w.updater.install([&version] {
      return std::optional<std::string>(json_line(Json{{"version", version}}));
    });
    using Outcome = desktop_updater::InstallResult::Outcome;
    switch (result.outcome) {
      case Outcome::Started:
        // The installer waits for this process to end.
        w.server.shutdown();
        return;
      case Outcome::NoUpdate:
        tell(w, UpdateFinding::Latest, "");
        return;
      default:
        tell(w, UpdateFinding::Failed, error_of(result.reply()));
        return;
    }
  }).detach();
}

}  // namespace

void show_tray_icon(DesktopServer& server, const std::string& url, long long idle_timeout) {
  // Both live as long as the process, like the server.
  auto& w = *new TrayWiring{server,
                            *server.services().updater,
                            server.services().network_mode,
                            server.activity(),
                            url,
                            idle_timeout,
                            {}};
  platform::TrayActions actions{
      .open_console = [&w] { open_browser(w.url); },
      .check_for_updates = [&w] { check_for_updates(w); },
      .install_update = [&w](const std::string& version) { install_update(w, version); },
      .exit = [&w] { w.server.shutdown_soon(); },
      .waiting_version = [&w] { return waiting_version(w); },
      .idle_left_seconds = [&w] { return idle_left(w); },
  };
  // Made beside the serve loop: the icon's first window may take a moment
  // (a second under Wine), which no request should wait for.
  std::thread([&w, actions = std::move(actions)]() mutable {
    w.icon.store(new platform::TrayIcon(std::move(actions)));
  }).detach();
}
