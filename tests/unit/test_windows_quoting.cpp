/*
 * Checks the building of Windows command lines by a round trip: arguments are quoted and joined,
 * then a splitter written here takes the line apart, and the result must equal the original list.
 * A table also pins the exact quoted text, which catches needless quoting that would still read
 * back correctly. The program name follows simpler rules than the arguments, so it has its own
 * loop in the splitter and its own test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.hpp"

namespace {

namespace wcl = windows_command_line;

// How a Windows program's C runtime splits its command line (the rules of
// CommandLineToArgvW), written independently of the quoting under test.
std::vector<std::string> split_like_windows(const std::string& line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  // The program name: quotes group, backslashes are plain characters.
  std::string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  // Added even when empty, so the result has at least one entry for any line.
  argv.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Trailing blanks end here without adding an empty argument.
    if (i >= line.size()) break;
    std::string argument;
    quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Backslashes are special only before a quote: each pair gives one, and an odd one left
        // over makes the quote literal. Three backslashes and a quote give one backslash and a
        // quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes
          // Steps over the first quote of the pair; the increment below takes the second, and the
          // argument stays quoted.
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        // The run of backslashes may have reached the end of the line or an unquoted blank, which
        // must end the argument instead of joining it.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
          argument += line[i++];
      }
    }
    // An empty argument is kept too, which is how "" survives.
    argv.push_back(argument);
  }
  return argv;
}

struct QuotingCase {
  std::string argument;
  std::string quoted;
};

// Readable case names in test listings.
void PrintTo(const QuotingCase& c, std::ostream* out) {
  *out << '"' << c.argument << '"';
}

class ArgumentQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(ArgumentQuoting, GivesTheExpectedTextAndReadsBackUnchanged) {
  const QuotingCase& c = GetParam();
  EXPECT_EQ(wcl::quote_argument(c.argument), c.quoted);
  // The argument stands between two others, so a quote left open would swallow -Next and a missing
  // one would split the argument.
  std::vector<std::string> argv{"powershell.exe", c.argument, "-Next"};
  EXPECT_EQ(split_like_windows(wcl::join(argv)), argv);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentQuoting,
    ::testing::Values(QuotingCase{"-NoProfile", "-NoProfile"}, QuotingCase{"", "\"\""},
                      QuotingCase{"C:\\Program Files\\Tavix LAN Control",
                                  "\"C:\\Program Files\\Tavix LAN Control\""},
                      // A trailing backslash must not escape the closing quote.
                      QuotingCase{"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
                      QuotingCase{"C:\\dir\\\\", "C:\\dir\\\\"},
                      QuotingCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuotingCase{"a\\\"b", "\"a\\\\\\\"b\""}, QuotingCase{"\"", "\"\\\"\""},
                      QuotingCase{"tab\there", "\"tab\there\""},
                      QuotingCase{"back\\slash", "back\\slash"},
                      QuotingCase{"1.4 -ExePath x", "\"1.4 -ExePath x\""},
                      QuotingCase{"C:\\Users\\李雷\\AppData", "C:\\Users\\李雷\\AppData"}));

TEST(WindowsCommandLine, FullInstallerLineReadsBackArgumentForArgument) {
  // The empty version matters: if it were dropped, -OldPid would be read as the value of
  // -TargetVersion.
  std::vector<std::string> argv{"powershell.exe",
                                "-NoProfile",
                                "-ExecutionPolicy",
                                "Bypass",
                                "-File",
                                "C:\\Users\\A B\\AppData\\Local\\Temp\\apply-update.ps1",
                                "-InstallDir",
                                "C:\\Program Files\\Tavix LAN Control\\",
                                "-TargetVersion",
                                "",
                                "-OldPid",
                                "4242"};
  EXPECT_EQ(split_like_windows(wcl::join(argv)), argv);
}

TEST(WindowsCommandLine, ProgramNameIsQuotedWithoutEscapes) {
  EXPECT_EQ(wcl::quote_program("powershell.exe"), "powershell.exe");
  EXPECT_EQ(wcl::quote_program("C:\\Program Files\\x.exe"), "\"C:\\Program Files\\x.exe\"");
  EXPECT_EQ(wcl::quote_program("C:\\dir\\"), "C:\\dir\\");
  // The program name has no escape for a quote, so such a name cannot be written and is refused.
  EXPECT_THROW(wcl::quote_program("bad\"name"), std::invalid_argument);
}

}  // namespace
