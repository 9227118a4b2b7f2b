// No notification-area icon outside Windows: the menu entry's actions open
// the console and quit it there.
#include "platform/tray_icon.hpp"

namespace platform {

struct TrayIcon::State {};

TrayIcon::TrayIcon(TrayActions, TrayShell) {}
TrayIcon::~TrayIcon() = default;
void TrayIcon::notify_update(windows_messages::UpdateFinding, const std::string&) {}
std::uintptr_t TrayIcon::window() const {
  return 0;
}

}  // namespace platform
