#pragma once
#include <string>
#include <string_view>
#include <vector>

// Building a Windows command line from a list of arguments, so that the
// receiving program's C runtime (CommandLineToArgvW rules) reads back exactly
// the same list. The arguments are for a Windows program wherever the host
// runs, so this is plain text work, the same on every system.
namespace windows_command_line {

// One argument: left as it is when it is not empty and holds no blank, tab,
// line break or double quote; otherwise put in double quotes, with each run
// of backslashes before a quote (or before the closing quote) doubled and
// each inner quote escaped.
std::string quote_argument(std::string_view argument);

// The program name follows simpler rules (quotes only group, backslashes are
// literal): quoted when it holds a blank or tab or is empty. A double quote
// cannot appear in a Windows file name; one here raises std::invalid_argument.
std::string quote_program(std::string_view program);

// The whole line: the program, then every argument, separated by one blank.
std::string join(const std::vector<std::string>& argv);

}  // namespace windows_command_line
