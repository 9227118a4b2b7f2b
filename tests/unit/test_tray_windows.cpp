// The notification-area icon, driven through its window's messages as the
// shell and its menu send them, with a recorder in the shell's place.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "eventually.hpp"
#include "platform/tray_icon.hpp"

namespace {

// Stands in for the shell and for the host's actions. The mutex guards the two lists and the two
// strings; the counters are atomic and need no lock.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<platform::TrayShell::Change, std::string>> icons;
  std::vector<std::string> notes;
  std::atomic<int> opened{0}, checked{0}, exited{0};
  std::string installed;
  std::string waiting;

  // Takes the mutex itself, so a caller must not already hold it.
  std::size_t count(platform::TrayShell::Change change) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& icon : icons) n += icon.first == change;
    return n;
  }
};

// The callbacks keep a reference to the recorder, which must therefore outlive the tray; the idle
// time is copied and stays fixed.
platform::TrayActions actions_of(Recorder& r, long long idle_left) {
  return {
      .open_console = [&r] { ++r.opened; },
      .check_for_updates = [&r] { ++r.checked; },
      .install_update =
          [&r](const std::string& version) {
            std::lock_guard lock(r.mutex);
            r.installed = version;
          },
      .exit = [&r] { ++r.exited; },
      .waiting_version =
          [&r] {
            std::lock_guard lock(r.mutex);
            return r.waiting;
          },
      .idle_left_seconds = [idle_left] { return idle_left; },
  };
}

// The icon callback reports success for each change.
platform::TrayShell shell_of(Recorder& r) {
  return {
      .icon =
          [&r](platform::TrayShell::Change change, const std::string& tooltip) {
            std::lock_guard lock(r.mutex);
            r.icons.emplace_back(change, tooltip);
            return true;
          },
      .notify =
          [&r](const std::string&, const std::string& text) {
            std::lock_guard lock(r.mutex);
            r.notes.push_back(text);
          },
  };
}

// SendMessageW returns only after the window has handled the message, so a test can check the
// result of an action right away.
LRESULT command(HWND window, unsigned id) {
  return ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

}  // namespace

TEST(TrayIcon, MenuCommandsRunTheirActions) {
  Recorder r;
  // Declared after the recorder and so destroyed before it, which keeps the references in the
  // callbacks valid to the end.
  platform::TrayIcon tray(actions_of(r, 150), shell_of(r));
  auto window = reinterpret_cast<HWND>(tray.window());
  ASSERT_NE(window, nullptr);
  // Hidden: the host stays windowless.
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_EQ(r.count(platform::TrayShell::Change::Add), 1u);

  command(window, platform::TrayIcon::OpenConsole);
  EXPECT_EQ(r.opened, 1);
  // Nothing found yet: the item checks.
  command(window, platform::TrayIcon::CheckOrInstall);
  EXPECT_EQ(r.checked, 1);
  {
    // The lock must end before the next command is sent: waiting_version and install_update take
    // the same mutex, and holding it here would deadlock.
    std::lock_guard lock(r.mutex);
    r.waiting = "1.4.002";
  }
  // An update waits: the same item installs it, and checks no more.
  command(window, platform::TrayIcon::CheckOrInstall);
  EXPECT_EQ(r.checked, 1);
  {
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.installed, "1.4.002");
  }
  command(window, platform::TrayIcon::Exit);
  EXPECT_EQ(r.exited, 1);
}

TEST(TrayIcon, ComesBackWhenTheShellRestartsAndKeepsItsTooltipCurrent) {
  Recorder r;
  platform::TrayIcon tray(actions_of(r, 95), shell_of(r));
  auto window = reinterpret_cast<HWND>(tray.window());
  ASSERT_NE(window, nullptr);
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // One Add comes from the construction and the second from the TaskbarCreated message.
  EXPECT_EQ(r.count(platform::TrayShell::Change::Add), 2u);

  ::SendMessageW(window, WM_TIMER, 1, 0);
  {
    std::lock_guard lock(r.mutex);
    ASSERT_EQ(r.icons.back().first, platform::TrayShell::Change::Modify);
    const std::string& tooltip = r.icons.back().second;
    // The 95 seconds given above are shown as 1 minute and 35 seconds; either language passes, as
    // the text may follow the system's.
    EXPECT_TRUE(tooltip.find("1 min 35 s") != std::string::npos ||
                tooltip.find("1 分 35 秒") != std::string::npos)
        << tooltip;
  }
  tray.notify_update(windows_messages::UpdateFinding::Latest, "");
  // The note is polled for, so the test does not depend on it being there when notify_update
  // returns.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(r.mutex);
    return r.notes.size() == 1;
  }));
}

TEST(TrayIcon, RemovesItsIconWhenItEnds) {
  Recorder r;
  {
    // The inner scope ends the tray before the recorder is read.
    platform::TrayIcon tray(actions_of(r, -1), shell_of(r));
    ASSERT_NE(tray.window(), 0u);
  }
  EXPECT_EQ(r.count(platform::TrayShell::Change::Remove), 1u);
}
