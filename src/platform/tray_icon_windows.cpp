// The notification-area icon of the Windows host: a menu to open the
// console, look for or install an update, and exit; the tooltip says how
// long until the host stops when not in use.
//
// Its window is a hidden top-level one, created and never shown, not a
// message-only window: the shell announces its restart (TaskbarCreated) by
// broadcast, and broadcasts never reach message-only windows.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/tray_icon.hpp"
#include "platform/windows_messages.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace {

constexpr UINT TRAY_CALLBACK = WM_APP + 1;
constexpr UINT TRAY_NOTIFY = WM_APP + 2;  // lParam: a heap-held title and text
constexpr UINT ICON_ID = 1;
constexpr UINT_PTR TOOLTIP_TIMER = 1;
constexpr UINT TOOLTIP_INTERVAL_MS = 5000;  // the idle watch's own tick
constexpr wchar_t WINDOW_CLASS[] = L"TavixLANControl.Tray";
constexpr auto WINDOW_WAIT = std::chrono::seconds(10);

// Copies as much of `text` as fits, always terminated.
template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide_text = windows::wide(text);
  std::size_t count = std::min(wide_text.size(), N - 1);
  wide_text.copy(field, count);
  field[count] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = ICON_ID;
  return data;
}

TrayShell system_shell(HWND window) {
  TrayShell shell;
  shell.icon = [window](TrayShell::Change change, const std::string& tooltip) {
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK;
    // The program's own icon, resource 1.
    data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    copy_into(data.szTip, tooltip);
    DWORD message = change == TrayShell::Change::Add      ? NIM_ADD
                    : change == TrayShell::Change::Modify ? NIM_MODIFY
                                                          : NIM_DELETE;
    return ::Shell_NotifyIconW(message, &data) != FALSE;
  };
  shell.notify = [window](const std::string& title, const std::string& text) {
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_into(data.szInfoTitle, title);
    copy_into(data.szInfo, text);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  };
  return shell;
}

}  // namespace

struct TrayIcon::State {
  TrayActions actions;
  TrayShell shell;
  windows_messages::Language language = windows_messages::language_of(::GetUserDefaultUILanguage());
  UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");

  std::mutex mutex;
  std::condition_variable ready;
  HWND window = nullptr;
  bool gone = false;  // the thread ended (or never made its window)
  std::thread thread;

  windows_messages::TrayTexts texts() const {
    return windows_messages::tray_texts(language, actions.waiting_version(),
                                        actions.idle_left_seconds());
  }

  void show_menu(HWND hwnd) {
    auto t = texts();
    std::string version = actions.waiting_version();
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    ::AppendMenuW(menu, MF_STRING, OpenConsole, windows::wide(t.open_console).c_str());
    ::AppendMenuW(menu, MF_STRING, CheckOrInstall,
                  windows::wide(version.empty() ? t.check_for_updates : t.install_version).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, Exit, windows::wide(t.exit).c_str());
    ::SetMenuDefaultItem(menu, OpenConsole, FALSE);
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    ::SetForegroundWindow(hwnd);
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, hwnd, nullptr);
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
  }

  void run_command(unsigned command) {
    switch (command) {
      case OpenConsole:
        actions.open_console();
        break;
      case CheckOrInstall: {
        std::string version = actions.waiting_version();
        if (version.empty()) {
          actions.check_for_updates();
        } else {
          actions.install_update(version);
        }
        break;
      }
      case Exit:
        actions.exit();
        break;
      default:
        break;
    }
  }

  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created) {
      // Explorer restarted and forgot every icon.
      shell.icon(TrayShell::Change::Add, texts().tooltip);
      return 0;
    }
    switch (message) {
      case TRAY_CALLBACK:
        switch (LOWORD(lparam)) {
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            show_menu(hwnd);
            break;
          case WM_LBUTTONDBLCLK:
            actions.open_console();
            break;
          default:
            break;
        }
        return 0;
      case WM_COMMAND:
        run_command(LOWORD(wparam));
        return 0;
      case WM_TIMER:
        shell.icon(TrayShell::Change::Modify, texts().tooltip);
        return 0;
      case TRAY_NOTIFY: {
        std::unique_ptr<std::pair<std::string, std::string>> note(
            reinterpret_cast<std::pair<std::string, std::string>*>(lparam));
        shell.notify(note->first, note->second);
        return 0;
      }
      case WM_CLOSE:
        ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        ::KillTimer(hwnd, TOOLTIP_TIMER);
        shell.icon(TrayShell::Change::Remove, "");
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!state) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return state->handle(hwnd, message, wparam, lparam);
  }

  void run() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = WINDOW_CLASS;
    ::RegisterClassExW(&window_class);  // fails harmlessly when registered already
    // WS_POPUP and never shown: no taskbar button, no window on screen.
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, WINDOW_CLASS, L"Tavix LAN Control", WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, instance, this);
    if (hwnd) {
      if (!shell.icon) shell = system_shell(hwnd);
      // No notification area yet (a start before Explorer): TaskbarCreated
      // adds the icon once there is one.
      shell.icon(TrayShell::Change::Add, texts().tooltip);
      ::SetTimer(hwnd, TOOLTIP_TIMER, TOOLTIP_INTERVAL_MS, nullptr);
    }
    // Known to others only once the icon is up.
    {
      std::lock_guard lock(mutex);
      window = hwnd;
      gone = hwnd == nullptr;
    }
    ready.notify_all();
    if (!hwnd) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    std::lock_guard lock(mutex);
    window = nullptr;
    gone = true;
  }
};

TrayIcon::TrayIcon(TrayActions actions, TrayShell shell) : state_(std::make_shared<State>()) {
  state_->actions = std::move(actions);
  state_->shell = std::move(shell);
  state_->thread = std::thread([state = state_] { state->run(); });
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, WINDOW_WAIT, [this] { return state_->window || state_->gone; });
}

TrayIcon::~TrayIcon() {
  HWND hwnd;
  {
    std::lock_guard lock(state_->mutex);
    hwnd = state_->window;
  }
  if (hwnd) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  if (state_->thread.joinable()) state_->thread.join();
}

void TrayIcon::notify_update(windows_messages::UpdateFinding finding, const std::string& detail) {
  auto box = windows_messages::update_finding_box(state_->language, finding, detail);
  std::lock_guard lock(state_->mutex);
  if (!state_->window) return;
  auto* note = new std::pair<std::string, std::string>(box.title, box.text);
  if (!::PostMessageW(state_->window, TRAY_NOTIFY, 0, reinterpret_cast<LPARAM>(note))) delete note;
}

std::uintptr_t TrayIcon::window() const {
  std::lock_guard lock(state_->mutex);
  return reinterpret_cast<std::uintptr_t>(state_->window);
}

}  // namespace platform
