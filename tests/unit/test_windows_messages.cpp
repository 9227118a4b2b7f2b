/*
 * Checks how the Windows messages are chosen and worded, from the language and the kind of failure
 * to the finished title and text. Most tests walk a table whose rows pair inputs with the expected
 * result, passing each row to one function. The kinds that start_failure_kind picks are the ones
 * start_failure_box turns into text, so a new kind needs rows in both of those tables. The tests
 * share only the path constants and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/windows_messages.hpp"

namespace {

using windows_messages::Language;
using windows_messages::StartFailure;

// The Chinese user name puts multi-byte characters into the paths, so a text that cuts or
// re-encodes a path no longer matches.
constexpr const char* LOG = R"(C:\Users\李雷\AppData\Local\Tavix LAN Control\startup-error.log)";
// Must stay the parent folder of LOG. start_failure_box is given the log path but not this folder,
// yet the DataFolder rows expect the folder in its text.
constexpr const char* DATA_FOLDER = R"(C:\Users\李雷\AppData\Local\Tavix LAN Control)";
constexpr const char* INSTALL_FOLDER = R"(C:\Users\李雷\AppData\Local\Programs\Tavix LAN Control)";

}  // namespace

TEST(WindowsMessages, BoxOnlyWhenNobodyReadsTheOutput) {
  struct Case {
    bool redirected, console, wanted;
  };
  // The four rows are all the combinations of the two flags; either one being set is enough to
  // rule the box out.
  const Case cases[] = {
      {false, false, true},  // double-click, shortcut
      {true, false, false},  // a script or a test reads a pipe
      {false, true, false},  // started from cmd: the text goes into its window
      {true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_messages::box_wanted(c.redirected, c.console), c.wanted)
        << c.redirected << c.console;
  }
}

TEST(WindowsMessages, ChineseForEveryChineseUiLanguage) {
  struct Case {
    unsigned short id;
    Language language;
  };
  // A Windows language id keeps the primary language in its low ten bits and the region or script
  // above them. 0x0C04 and 0x7C04 both leave 0x04, Chinese, while 0x0411 leaves 0x11, so comparing
  // whole ids would miss variants.
  const Case cases[] = {
      {0x0804, Language::Chinese},  // zh-CN
      {0x0404, Language::Chinese},  // zh-TW
      {0x0C04, Language::Chinese},  // zh-HK
      {0x1004, Language::Chinese},  // zh-SG
      {0x7C04, Language::Chinese},  // zh-Hant
      {0x0409, Language::English},  // en-US
      {0x0407, Language::English},  // de-DE
      {0x0411, Language::English},  // ja-JP
      {0x0000, Language::English},
  };
  // The id is printed in decimal on failure: 0x0804 shows as 2052.
  for (const auto& c : cases) EXPECT_EQ(windows_messages::language_of(c.id), c.language) << c.id;
}

TEST(WindowsMessages, KindOfStartFailure) {
  struct Case {
    const char* error;
    // Passed on in this order; three bools side by side can be swapped without a compile error.
    bool resources, logged, installed;
    StartFailure kind;
  };
  // The rows also fix which sign wins. Missing resources decide first: the second row has no log
  // either and still is not DataFolder. The installed flag then separates IncompleteInstall from
  // MissingResources.
  const Case cases[] = {
      // opened inside the zip: no resources, and maybe no log either
      {"Frontend resources missing; run sync_frontend first", false, true, false,
       StartFailure::MissingResources},
      {"Frontend resources missing; run sync_frontend first", false, false, false,
       StartFailure::MissingResources},
      // an installed copy whose files were removed: no zip to extract
      {"Frontend resources missing; run sync_frontend first", false, true, true,
       StartFailure::IncompleteInstall},
      // the last of the ports tried could not be bound either
      {"cannot listen on 127.0.0.1:8772: Only one usage of each socket address is normally "
       "permitted.",
       true, true, true, StartFailure::PortsTaken},
      // the error log lives in the data folder: not written, it is what failed
      {"cannot resolve X:\\data: The device is not ready.", true, false, false,
       StartFailure::DataFolder},
      {"cannot write C:\\data\\runtime.json.1.0.tmp: Access is denied.", true, true, false,
       StartFailure::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_messages::start_failure_kind(c.error, c.resources, c.logged, c.installed),
              c.kind)
        << c.error;
  }
}

TEST(WindowsMessages, StartFailureTextsSayWhatHappenedWhatToDoAndWhereTheLogIs) {
  struct Case {
    StartFailure kind;
    Language language;
    bool logged;
    // Fragments that must appear somewhere in the text, in any order; wording outside them may
    // change freely.
    std::vector<std::string> parts;
  };
  // Given to every kind, but only the Other rows require it in the text, straight after the line
  // that says the start failed.
  const std::string error = "cannot write runtime.json: Access is denied.";
  // Every kind appears in both languages, and every row demands the log path. The DataFolder rows
  // are the only ones with logged false, so there the path must follow the words saying the log
  // could not be written.
  const Case cases[] = {
      {StartFailure::MissingResources,
       Language::English,
       true,
       {"\"resources\" folder", "inside the downloaded zip", "Extract the whole zip", LOG}},
      {StartFailure::MissingResources,
       Language::Chinese,
       true,
       {"resources 文件夹", "zip 压缩包", "解压", LOG}},
      {StartFailure::IncompleteInstall,
       Language::English,
       true,
       {"installed program", INSTALL_FOLDER, "Repair", "setup program again", LOG}},
      {StartFailure::IncompleteInstall,
       Language::Chinese,
       true,
       {"已安装", INSTALL_FOLDER, "安装程序", "修复", LOG}},
      {StartFailure::PortsTaken,
       Language::English,
       true,
       {"no free local port", "Close programs", LOG}},
      {StartFailure::PortsTaken, Language::Chinese, true, {"端口", "关闭", LOG}},
      {StartFailure::DataFolder,
       Language::English,
       false,
       {"cannot create or write its data folder:\n" + std::string(DATA_FOLDER), "not full",
        "could not be written to the log file:\n" + std::string(LOG)}},
      {StartFailure::DataFolder,
       Language::Chinese,
       false,
       {"数据文件夹：\n" + std::string(DATA_FOLDER), "磁盘",
        "无法写入日志文件：\n" + std::string(LOG)}},
      {StartFailure::Other,
       Language::English,
       true,
       {"could not start:\n" + error, "Start it again", "log file:\n" + std::string(LOG)}},
      {StartFailure::Other,
       Language::Chinese,
       true,
       {"无法启动：\n" + error, "再次启动", "日志文件中：\n" + std::string(LOG)}},
  };
  for (const auto& c : cases) {
    auto box = windows_messages::start_failure_box(c.kind, c.language, error, LOG, c.logged,
                                                   INSTALL_FOLDER);
    // The title depends on the language alone, not on the kind of failure.
    EXPECT_EQ(box.title, c.language == Language::Chinese ? "Tavix LAN Control 无法启动"
                                                         : "Tavix LAN Control could not start");
    for (const auto& part : c.parts) {
      EXPECT_NE(box.text.find(part), std::string::npos)
          << static_cast<int>(c.kind) << " lacks " << part << " in\n"
          << box.text;
    }
    // None of the inputs contains a brace, so one in the result means a placeholder was left
    // unfilled.
    EXPECT_EQ(box.text.find('{'), std::string::npos) << box.text;
    // Only a copy unpacked from the zip is told to extract it.
    EXPECT_EQ(box.text.find("zip") != std::string::npos, c.kind == StartFailure::MissingResources)
        << box.text;
  }
}

TEST(WindowsMessages, BrowserFailureNamesTheConsoleAddress) {
  const std::string url = "http://127.0.0.1:8765/";
  for (auto language : {Language::English, Language::Chinese}) {
    auto box = windows_messages::browser_failure_box(language, url);
    EXPECT_EQ(box.title, "Tavix LAN Control");
    // The address must be the whole last line: even a full stop after it would fail here.
    EXPECT_TRUE(box.text.ends_with("\n" + url)) << box.text;
  }
  // The checks in the loop would also pass if both languages gave the same text; this one needs
  // the Chinese wording.
  EXPECT_NE(windows_messages::browser_failure_box(Language::Chinese, url).text.find("浏览器"),
            std::string::npos);
}

TEST(WindowsMessages, TrayTextsNameTheWaitingVersionAndTheTimeLeft) {
  struct Case {
    Language language;
    std::string version;
    // In seconds; a negative value means there is no limit to show.
    long long idle_left;
    std::string install, tooltip;
  };
  // Minutes and seconds appear only when they are not zero, except that 0 itself gives "0 s". So
  // 150 is 2 min 30 s, 120 is just 2 min, 45 has no minutes, and 95 is 1 minute 35 seconds. An
  // empty version leaves the install label with its trailing blank.
  const Case cases[] = {
      {Language::English, "1.4.002", 150, "Install version 1.4.002",
       "Tavix LAN Control\nStops in 2 min 30 s when not in use"},
      {Language::English, "", 45, "Install version ",
       "Tavix LAN Control\nStops in 45 s when not in use"},
      {Language::English, "", 120, "Install version ",
       "Tavix LAN Control\nStops in 2 min when not in use"},
      // Past the limit, waiting for the idle watch's next tick.
      {Language::English, "", 0, "Install version ",
       "Tavix LAN Control\nStops in 0 s when not in use"},
      // The idle watch is off: no time to tell.
      {Language::English, "", -1, "Install version ", "Tavix LAN Control"},
      {Language::Chinese, "1.4.002", 95, "安装版本 1.4.002",
       "Tavix LAN Control\n无人使用时 1 分 35 秒 后退出"},
  };
  for (const auto& c : cases) {
    auto t = windows_messages::tray_texts(c.language, c.version, c.idle_left);
    EXPECT_EQ(t.install_version, c.install);
    // size() counts UTF-8 bytes, which are never fewer than the UTF-16 units of the same text, so
    // the limit below is stricter than the shell's for the Chinese tooltip.
    EXPECT_EQ(t.tooltip, c.tooltip);
    // The shell cuts a tooltip at 127 characters.
    EXPECT_LT(t.tooltip.size(), 128u);
  }
  EXPECT_EQ(windows_messages::tray_texts(Language::Chinese, "", 1).exit, "退出");
  EXPECT_EQ(windows_messages::tray_texts(Language::English, "", 1).open_console, "Open console");
}

TEST(WindowsMessages, UpdateFindingsFromTheIconSayWhatToDo) {
  using windows_messages::UpdateFinding;
  // The quoted words have the form of the install_version label from tray_texts, so the box names
  // the menu entry as the user sees it. Change the two together.
  EXPECT_NE(
      windows_messages::update_finding_box(Language::English, UpdateFinding::Available, "1.4.0")
          .text.find("\"Install version 1.4.0\""),
      std::string::npos);
  EXPECT_NE(windows_messages::update_finding_box(Language::Chinese, UpdateFinding::NetworkOff, "")
                .text.find("开启联网"),
            std::string::npos);
  // For Failed the last argument is the reason, not a version. It is passed on untranslated, here
  // Chinese inside an English sentence, and the whole text is compared.
  EXPECT_EQ(
      windows_messages::update_finding_box(Language::English, UpdateFinding::Failed, "无法连接")
          .text,
      "The check for updates failed: 无法连接");
}
