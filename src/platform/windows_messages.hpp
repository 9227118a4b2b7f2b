#pragma once
#include <string>
#include <string_view>

// What the Windows program tells a person in a message box when nobody reads
// its standard output (started by a double-click or a shortcut). Plain text
// work, the same on every system, so both builds test it.
namespace windows_messages {

enum class Language { English, Chinese };

// The language of the texts for a Windows UI language id
// (GetUserDefaultUILanguage): Chinese for every Chinese, English otherwise.
Language language_of(unsigned short ui_language_id);

// A box is shown only when neither a redirected standard output (a script,
// a test) nor an attached console (a start from cmd) can carry the text.
bool box_wanted(bool output_redirected, bool console_attached);

enum class StartFailure {
  MissingResources,   // no resources folder beside the program (run inside the zip)
  IncompleteInstall,  // an installed program that has lost its resources folder
  PortsTaken,         // no local port to listen on
  DataFolder,         // the data folder cannot be created or written
  Other,
};

// Which failure the start's error is. `resources_present`: the console's
// index.html lies beside the program; `log_written`: the error log could be
// written into the data folder; `installed`: the program is an installed
// copy (its uninstaller lies beside it), not one unpacked from the zip.
StartFailure start_failure_kind(std::string_view error, bool resources_present, bool log_written,
                                bool installed);

struct Box {
  std::string title;
  std::string text;
};

// What happened, what to do, and where the log is (or, when it could not
// be written, where it should have been). `install_folder`: the program's
// folder, named when an installed copy lacks its files.
Box start_failure_box(StartFailure kind, Language language, std::string_view error,
                      std::string_view log_path, bool log_written,
                      std::string_view install_folder = {});

// The console's address, for when no browser could be opened on it.
Box browser_failure_box(Language language, std::string_view url);

// The notification-area icon's menu and tooltip.
struct TrayTexts {
  std::string open_console;
  std::string check_for_updates;
  std::string install_version;  // "Install version X"
  std::string exit;
  std::string tooltip;
};

// `waiting_version`: an update found and not installed (empty: none);
// `idle_left_seconds`: how long until the host stops when nothing uses it
// (negative: it never stops by itself).
TrayTexts tray_texts(Language language, std::string_view waiting_version,
                     long long idle_left_seconds);

// What a check for updates from the icon found, as a notification.
enum class UpdateFinding { Available, Latest, NetworkOff, Failed };
Box update_finding_box(Language language, UpdateFinding finding, std::string_view detail);

}  // namespace windows_messages
