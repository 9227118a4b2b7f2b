#include "platform/windows_messages.hpp"

namespace windows_messages {

namespace {

constexpr unsigned short CHINESE = 0x04;  // LANG_CHINESE, the primary language id
constexpr std::string_view LISTEN_FAILURE = "cannot listen on ";

std::string_view folder_of(std::string_view path) {
  auto last = path.find_last_of("\\/");
  return last == std::string_view::npos ? path : path.substr(0, last);
}

struct Texts {
  std::string_view title;
  std::string_view missing_resources;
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

constexpr Texts CHINESE_TEXTS{
    "Tavix LAN Control 无法启动",
    "程序旁边没有控制台文件（resources 文件夹）。在下载的 zip 压缩包里直接打开程序时会这样。"
    "\n\n请先把整个 zip 压缩包解压到一个文件夹，再从那个文件夹启动“Tavix LAN Control.exe”。",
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
  std::string out(text);
  auto at = out.find(field);
  if (at != std::string::npos) out.replace(at, field.size(), value);
  return out;
}

}  // namespace

Language language_of(unsigned short ui_language_id) {
  return (ui_language_id & 0x3FF) == CHINESE ? Language::Chinese : Language::English;
}

bool box_wanted(bool output_redirected, bool console_attached) {
  return !output_redirected && !console_attached;
}

StartFailure start_failure_kind(std::string_view error, bool resources_present, bool log_written) {
  if (!resources_present) return StartFailure::MissingResources;
  if (!log_written) return StartFailure::DataFolder;
  if (error.starts_with(LISTEN_FAILURE)) return StartFailure::PortsTaken;
  return StartFailure::Other;
}

Box start_failure_box(StartFailure kind, Language language, std::string_view error,
                      std::string_view log_path, bool log_written) {
  const Texts& t = texts(language);
  std::string text;
  switch (kind) {
    case StartFailure::MissingResources:
      text = t.missing_resources;
      break;
    case StartFailure::PortsTaken:
      text = t.ports_taken;
      break;
    case StartFailure::DataFolder:
      text = filled(t.data_folder, "{folder}", folder_of(log_path));
      break;
    case StartFailure::Other:
      text = filled(t.other, "{error}", error);
      break;
  }
  text += filled(log_written ? t.log_written : t.log_not_written, "{log}", log_path);
  return {std::string(t.title), text};
}

Box browser_failure_box(Language language, std::string_view url) {
  const Texts& t = texts(language);
  return {"Tavix LAN Control", filled(t.browser, "{url}", url)};
}

}  // namespace windows_messages
