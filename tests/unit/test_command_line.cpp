/*
 * Checks how a list of argument strings becomes either a set of options or a finished answer with
 * an exit status and text. Both outcomes travel in one ParseResult: options is filled when the
 * program should go on and empty when it should stop, with out or err holding what to print. The
 * table rows cover the edges of abbreviation, of values that start with a dash and of the port
 * range.
 */
#include <gtest/gtest.h>

#include "launcher/command_line.hpp"

namespace {

// The program name is fixed because the error cases look for "usage: tavix" in the output.
ParseResult parse(std::vector<std::string> args) {
  return parse_command_line("tavix", args);
}

}  // namespace

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    long long port;
    bool no_open;
    std::string data_dir;
    long long idle;
  };
  // A row that leaves an option out shows its default, port 8765 or an idle timeout of 150. A
  // unique prefix is enough to name an option, and a repeated option takes the last value, so -5
  // followed by 0 gives 0. A value with a leading dash passes if it looks like a negative number
  // or holds a blank, as -1.5 and "-my data" do.
  const Case cases[] = {
      {{}, 8765, false, "", 150},
      {{"--port", "0"}, 0, false, "", 150},
      {{"--port=65527"}, 65527, false, "", 150},
      {{"--po", "9000", "--no"}, 9000, true, "", 150},
      {{"--idle-timeout", "-1"}, 8765, false, "", -1},
      {{"--idle", "-5", "--idle=0"}, 8765, false, "", 0},
      {{"--data-dir", "/tmp/x y"}, 8765, false, "/tmp/x y", 150},
      {{"--data-dir="}, 8765, false, "", 150},
      {{"--d", "rel"}, 8765, false, "rel", 150},
      {{"--port", " 42 "}, 42, false, "", 150},
      {{"--data-dir", "-"}, 8765, false, "-", 150},
      {{"--data-dir", "-my data"}, 8765, false, "-my data", 150},
      {{"--data-dir", "-1.5"}, 8765, false, "-1.5", 150},
      {{"--data-dir", "--no x"}, 8765, false, "--no x", 150},
  };
  for (const auto& c : cases) {
    ParseResult result = parse(c.args);
    ASSERT_TRUE(result.options) << result.err;
    EXPECT_EQ(result.options->port, c.port);
    EXPECT_EQ(result.options->no_open, c.no_open);
    EXPECT_EQ(result.options->data_dir, c.data_dir);
    EXPECT_EQ(result.options->idle_timeout, c.idle);
  }
}

TEST(CommandLine, ErrorsEndWithStatusTwoAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Port 65527 is accepted above, so 65528 is the first one refused. "--no=a b" holds a blank but
  // still counts as an option, because the part before the equals sign abbreviates one; that
  // leaves --data-dir without a value.
  const Case cases[] = {
      {{"--port", "65528"}, "Invalid local port"},
      {{"--port", "-1"}, "Invalid local port"},
      {{"--port", "abc"}, "invalid int value"},
      {{"--port"}, "expected one argument"},
      {{"--data-dir", "--no-open"}, "expected one argument"},
      {{"--bogus"}, "unrecognized arguments"},
      {{"positional"}, "unrecognized arguments"},
      {{"-x"}, "unrecognized arguments"},
      {{"--no-open=1"}, "ignored explicit argument"},
      {{"--idle-timeout", "1.5"}, "invalid int value"},
      {{"--idle-timeout", "-1.5"}, "invalid int value"},
      {{"--data-dir", "-x"}, "expected one argument"},
      {{"--data-dir", "--no=a b"}, "expected one argument"},
      {{"--bogus", "5", "--no-open", "x"}, "unrecognized arguments: --bogus 5 x"},
      {{"--", "--no-open"}, "unrecognized arguments: -- --no-open"},
      {{"--=1"}, "ambiguous option"},
  };
  for (const auto& c : cases) {
    ParseResult result = parse(c.args);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("usage: tavix"), std::string::npos);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(CommandLine, HelpPrintsTheDescriptionAndEndsWithZero) {
  // Stray words do not stop help; they are only reported once parsing ends.
  const std::vector<std::string> cases[] = {{"-h"},
                                            {"--help"},
                                            {"--he"},
                                            {"extra", "--help"},
                                            {"--bogus", "-h"},
                                            {"--port", "70000", "-h"}};
  // The port range must be checked after the arguments are read, or 70000 would end in an error
  // before -h is reached.
  for (const auto& args : cases) {
    ParseResult result = parse(args);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("Tavix LAN Control"), std::string::npos);
    EXPECT_TRUE(result.err.empty());
  }
}

TEST(CommandLine, VersionAndQuit) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--v"}, {"--port", "1", "--version"}}) {
    ParseResult result = parse(args);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "Tavix LAN Control 1.3.035\n");
  }
  // Quit is handed to the caller as an option and does not end parsing, so the data directory
  // after it must still be read.
  ParseResult quit = parse({"--q", "--data-dir", "/srv/x"});
  ASSERT_TRUE(quit.options);
  EXPECT_TRUE(quit.options->quit);
  EXPECT_FALSE(quit.options->no_open);
  EXPECT_EQ(quit.options->data_dir, "/srv/x");
  EXPECT_FALSE(parse({"--no-open"}).options->quit);
  EXPECT_EQ(parse({"--quit=1"}).exit_status, 2);
}
