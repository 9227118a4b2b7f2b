// The command-line parser: any words, NUL-separated.
#include "launcher/command_line.hpp"

#include <string>
#include <vector>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // Every word is kept, even an empty one: "a\0\0b" gives "a", "" and "b", and empty input gives
  // one empty word. For the last word end is npos, and npos - start is still long enough for
  // substr to take the rest.
  for (;;) {
    std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ParseResult result = parse_command_line("tavix-lan-control", args);
  if (result.options) {
    require(result.exit_status == 0 && result.err.empty(), "options together with an error");
  } else {
    require(result.exit_status == 0 || result.exit_status == 2, "exit status");
    // Status 0 may come without options or message, while status 2 must explain itself.
    require(result.exit_status == 0 || !result.err.empty(), "an error without a message");
  }
  return 0;
}
