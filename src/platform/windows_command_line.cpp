/*
 * Turns an argument list into one command line string, working on text alone. join sends the first
 * item through quote_program and the rest through quote_argument, because the receiving side
 * parses the program name by different rules.
 */
#include "platform/windows_command_line.hpp"

#include <stdexcept>

namespace windows_command_line {

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t i = 0;
  while (true) {
    // Counted afresh for each run, since what follows the run decides how many backslashes are
    // written.
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      // They precede the closing quote, which must stay a quote.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      // One backslash before a quote becomes three: two read back as the backslash, the third
      // escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Before an ordinary character backslashes are literal, so C:\a b keeps its single one.
      out.append(backslashes, '\\');
    }
    out += argument[i];
    ++i;
  }
  out += '"';
  return out;
}

std::string quote_program(std::string_view program) {
  if (program.find('"') != std::string_view::npos) {
    throw std::invalid_argument("a program name cannot hold a double quote");
  }
  if (!program.empty() && program.find_first_of(" \t") == std::string_view::npos) {
    return std::string(program);
  }
  return "\"" + std::string(program) + "\"";
}

std::string join(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    line += i == 0 ? quote_program(argv[i]) : quote_argument(argv[i]);
  }
  return line;
}

}  // namespace windows_command_line
