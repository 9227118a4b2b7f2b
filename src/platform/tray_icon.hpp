#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/windows_messages.hpp"

namespace platform {

// What the notification-area icon offers. Every action runs on the icon's
// own thread, which must not wait long: one that waits for the network
// starts a thread of its own.
struct TrayActions {
  std::function<void()> open_console;
  // "Check for updates", or "Install version X" while `waiting_version`
  // names one.
  std::function<void()> check_for_updates;
  std::function<void(const std::string& version)> install_update;
  std::function<void()> exit;
  // The version found by the last check and not installed; empty: none.
  std::function<std::string()> waiting_version;
  // Seconds until the host stops when not in use; negative: never.
  std::function<long long()> idle_left_seconds;
};

// How the icon reaches the shell; a test puts a recorder in its place.
struct TrayShell {
  enum class Change { Add, Modify, Remove };
  // The icon with this tooltip added, changed or removed; false when the
  // shell refused (no notification area yet).
  std::function<bool(Change change, const std::string& tooltip)> icon;
  // A notification beside the icon.
  std::function<void(const std::string& title, const std::string& text)> notify;
};

// The icon of a running host, while this object lives (Windows; elsewhere
// the program has no icon and this does nothing). It lives on a thread of
// its own with a window that is never shown.
class TrayIcon {
 public:
  // Menu commands, as WM_COMMAND carries them.
  enum Command : unsigned { OpenConsole = 1, CheckOrInstall = 2, Exit = 3 };

  // With the system's shell when `shell` is empty.
  explicit TrayIcon(TrayActions actions, TrayShell shell = {});
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // What a check for updates found, told beside the icon in the user's
  // language; from any thread.
  void notify_update(windows_messages::UpdateFinding finding, const std::string& detail);
  // The icon's window (an HWND), 0 where there is none.
  std::uintptr_t window() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
