// The browser and a failed start, on a POSIX desktop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace platform {

void open_browser(const std::string& url) {
  try {
    start_detached({"xdg-open", url});
  } catch (...) {
    // No desktop opener: the URL was printed on the ready line anyway.
  }
}

namespace {

// The desktop's notification service is there when a session bus is.
bool session_bus_present() {
  if (env("DBUS_SESSION_BUS_ADDRESS")) return true;
  auto runtime = env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && fs::exists(fs::path(*runtime) / "bus", ec);
}

constexpr auto NOTIFY_LIMIT = std::chrono::seconds(5);

}  // namespace

void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written) {
  fs::path folder = executable_path().parent_path();
  std::error_code ec;
  std::string text(error);
  if (!fs::is_regular_file(folder / "resources" / "index.html", ec) && installed_copy(folder)) {
    // The log keeps the error as it is; the person is told what mends it.
    text = "The console files of the installed program are missing from " +
           (folder / "resources").string() +
           ". Reinstall the package: sudo apt install --reinstall tavix-lan-control";
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  // Standard error reaches a person at a terminal; a start from the
  // application menu has none, and the notification service shows it.
  if (::isatty(STDERR_FILENO) || !session_bus_present()) return;
  auto notifier = find_on_path("notify-send");
  if (!notifier) return;
  text += (log_written ? "\n\nThe details are in " : "\n\nThe details could not be written to ") +
          log_path.string();
  try {
    run_captured({notifier->string(), "--app-name=Tavix LAN Control", "--icon=tavix-lan-control",
                  "--urgency=critical", "Tavix LAN Control could not start", text},
                 NOTIFY_LIMIT);
  } catch (const std::exception&) {
    // No notification: standard error and the log still hold the reason.
  }
}

}  // namespace platform
