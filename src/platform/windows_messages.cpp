/*
 * Chooses and fills the English or Chinese texts that the Windows program shows in boxes,
 * notifications and the tray menu. For a failed start, start_failure_kind first reduces the
 * observed facts to one cause, and start_failure_box then turns that cause into a text with the
 * log's location added. The longer texts come from two constant tables with named fields in
 * braces; the tray and update texts are put together in place. Nothing here calls Windows or keeps
 * state, so each result depends on the arguments alone.
 */
#include "platform/windows_messages.hpp"

namespace windows_messages {

namespace {

constexpr unsigned short CHINESE = 0x04;  // LANG_CHINESE, the primary language id
// Matched against the start of the error text, so the code that raises the listen error must keep
// this exact wording; otherwise the failure is reported as Other.
constexpr std::string_view LISTEN_FAILURE = "cannot listen on ";

// Accepts both separators: "C:\data\error.log" gives "C:\data". A path without a separator comes
// back whole. The result is a view into the caller's text and must not outlive it.
std::string_view folder_of(std::string_view path) {
  auto last = path.find_last_of("\\/");
  return last == std::string_view::npos ? path : path.substr(0, last);
}

// One language's set of texts. Both tables below fill it by position and all fields have the same
// type, so the compiler would not notice two swapped entries: a new field needs its text at the
// same place in both.
struct Texts {
  std::string_view title;
  std::string_view missing_resources;
  std::string_view incomplete_install;
  std::string_view ports_taken;
  std::string_view data_folder;
  std::string_view other;
  std::string_view log_written;
  std::string_view log_not_written;
  std::string_view browser;
};

constexpr Texts ENGLISH{
    "Tavix LAN Control could not start",
    "The console files (the \"resources\" folder) are not beside the program. This happens "
    "when the program is opened inside the downloaded zip file.\n\nExtract the whole zip file "
    "to a folder first, then start \"Tavix LAN Control.exe\" in that folder.",
    "The console files (the \"resources\" folder) of the installed program are missing "
    "from:\n{folder}\n\nRepair Tavix LAN Control by running its setup program again, or "
    "uninstall it and install it anew.",
    "Tavix LAN Control found no free local port: other programs use all the ports it "
    "tries.\n\nClose programs that may use them, or restart the computer, then start Tavix "
    "LAN Control again.",
    "Tavix LAN Control cannot create or write its data folder:\n{folder}\n\nCheck that the "
    "drive is not full and that you may write there, then start it again.",
    "Tavix LAN Control could not start:\n{error}\n\nStart it again. If this keeps "
    "happening, send the log file below to support.",
    "\n\nThe details are in the log file:\n{log}",
    "\n\nThe details could not be written to the log file:\n{log}",
    "The console could not be opened in a browser. Open this address in your browser:\n{url}",
};

// The fields in braces are looked up by their exact names, so they stay untranslated here.
constexpr Texts CHINESE_TEXTS{
    "Tavix LAN Control 无法启动",
    "程序旁边没有控制台文件（resources 文件夹）。在下载的 zip 压缩包里直接打开程序时会这样。"
    "\n\n请先把整个 zip 压缩包解压到一个文件夹，再从那个文件夹启动“Tavix LAN Control.exe”。",
    "已安装程序的控制台文件（resources 文件夹）缺失：\n{folder}"
    "\n\n请重新运行 Tavix LAN Control 的安装程序进行修复，或将其卸载后重新安装。",
    "Tavix LAN Control 找不到空闲的本地端口：它尝试的端口都被其他程序占用了。"
    "\n\n请关闭可能占用这些端口的程序，或重新启动电脑，然后再次启动 Tavix LAN Control。",
    "Tavix LAN Control 无法创建或写入它的数据文件夹：\n{folder}"
    "\n\n请检查磁盘是否已满、你是否有权写入该位置，然后再次启动。",
    "Tavix LAN Control "
    "无法启动：\n{error}\n\n请再次启动。如果问题反复出现，请把下面的日志文件发给技术支持。",
    "\n\n详细信息在日志文件中：\n{log}",
    "\n\n详细信息也无法写入日志文件：\n{log}",
    "无法在浏览器中打开控制台。请在浏览器中打开这个地址：\n{url}",
};

const Texts& texts(Language language) {
  return language == Language::Chinese ? CHINESE_TEXTS : ENGLISH;
}

// The text with its one "{name}" field filled in.
std::string filled(std::string_view text, std::string_view field, std::string_view value) {
  // Works on a copy, as the tables are constant. Only the first occurrence is replaced, and the
  // inserted value is not searched again; a text without the field comes back unchanged.
  std::string out(text);
  auto at = out.find(field);
  if (at != std::string::npos) out.replace(at, field.size(), value);
  return out;
}

}  // namespace

Language language_of(unsigned short ui_language_id) {
  // The low ten bits hold the primary language and the bits above them the regional variant.
  // 0x0804 and 0x0404 both reduce to 0x04 and give Chinese, while 0x0409 reduces to 0x09 and gives
  // English.
  return (ui_language_id & 0x3FF) == CHINESE ? Language::Chinese : Language::English;
}

bool box_wanted(bool output_redirected, bool console_attached) {
  return !output_redirected && !console_attached;
}

StartFailure start_failure_kind(std::string_view error, bool resources_present, bool log_written,
                                bool installed) {
  // The order of the tests sets the priority. Missing resources win over everything else, whatever
  // the error text says.
  if (!resources_present)
    return installed ? StartFailure::IncompleteInstall : StartFailure::MissingResources;
  // An unwritten log is taken as the sign of an unusable data folder, even when the error is about
  // listening.
  if (!log_written) return StartFailure::DataFolder;
  if (error.starts_with(LISTEN_FAILURE)) return StartFailure::PortsTaken;
  return StartFailure::Other;
}

Box start_failure_box(StartFailure kind, Language language, std::string_view error,
                      std::string_view log_path, bool log_written,
                      std::string_view install_folder) {
  const Texts& t = texts(language);
  std::string text;
  switch (kind) {
    case StartFailure::MissingResources:
      text = t.missing_resources;
      break;
    case StartFailure::IncompleteInstall:
      // Only this kind uses install_folder; left at its empty default, the line for the folder
      // would be blank.
      text = filled(t.incomplete_install, "{folder}", install_folder);
      break;
    case StartFailure::PortsTaken:
      text = t.ports_taken;
      break;
    case StartFailure::DataFolder:
      // The folder shown is the one that holds the log file, so no separate data folder argument
      // is needed.
      text = filled(t.data_folder, "{folder}", folder_of(log_path));
      break;
    case StartFailure::Other:
      text = filled(t.other, "{error}", error);
      break;
  }
  // The log part is filled before it is appended, so an error message that happens to contain
  // "{log}" is left as it is.
  text += filled(log_written ? t.log_written : t.log_not_written, "{log}", log_path);
  return {std::string(t.title), text};
}

namespace {

// "2 min 30 s", "45 s", "2 分 30 秒": the wait rounded up to whole seconds.
std::string duration_text(Language language, long long seconds) {
  const bool chinese = language == Language::Chinese;
  long long minutes = seconds / 60, rest = seconds % 60;
  std::string text;
  if (minutes > 0) text = std::to_string(minutes) + (chinese ? " 分" : " min");
  // A zero remainder is left out unless there are no minutes either: 150 gives "2 min 30 s", 120
  // gives "2 min" and 0 gives "0 s", so the text is never empty for a wait of zero or more.
  if (rest > 0 || minutes == 0) {
    text += (text.empty() ? "" : " ") + std::to_string(rest) + (chinese ? " 秒" : " s");
  }
  return text;
}

}  // namespace

TrayTexts tray_texts(Language language, std::string_view waiting_version,
                     long long idle_left_seconds) {
  const bool chinese = language == Language::Chinese;
  // Filled in the field order of TrayTexts. The install label is built even when waiting_version
  // is empty and then ends after its blank, so whoever shows the menu has to test the version
  // itself.
  TrayTexts t{chinese ? "打开控制台" : "Open console", chinese ? "检查更新" : "Check for updates",
              (chinese ? "安装版本 " : "Install version ") + std::string(waiting_version),
              chinese ? "退出" : "Exit", "Tavix LAN Control"};
  // Zero still counts as a running wait and shows "0 s"; only a negative value leaves the tooltip
  // as the bare product name.
  if (idle_left_seconds >= 0) {
    t.tooltip +=
        chinese ? "\n无人使用时 " + duration_text(language, idle_left_seconds) + " 后退出"
                : "\nStops in " + duration_text(language, idle_left_seconds) + " when not in use";
  }
  return t;
}

Box update_finding_box(Language language, UpdateFinding finding, std::string_view detail) {
  const bool chinese = language == Language::Chinese;
  std::string text;
  switch (finding) {
    case UpdateFinding::Available:
      // The quoted menu entry repeats the install label from tray_texts, so the two wordings have
      // to change together.
      text = chinese
                 ? "新版本 " + std::string(detail) + " 可用。在此菜单中选择“安装版本 " +
                       std::string(detail) + "”。"
                 : "Version " + std::string(detail) + " is available. Choose \"Install version " +
                       std::string(detail) + "\" in this menu.";
      break;
    case UpdateFinding::Latest:
      text = chinese ? "当前已是最新版本。" : "This is the latest version.";
      break;
    case UpdateFinding::NetworkOff:
      text = chinese ? "请先在控制台中开启联网，再检查更新。"
                     : "Turn on network mode in the console first, then check again.";
      break;
    case UpdateFinding::Failed:
      text = (chinese ? "无法检查更新：" : "The check for updates failed: ") + std::string(detail);
      break;
  }
  return {"Tavix LAN Control", text};
}

Box browser_failure_box(Language language, std::string_view url) {
  const Texts& t = texts(language);
  return {"Tavix LAN Control", filled(t.browser, "{url}", url)};
}

}  // namespace windows_messages
