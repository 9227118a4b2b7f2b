#pragma once
#include <optional>
#include <string>
#include <vector>

// The parsed command line.
struct LaunchOptions {
  long long port = 8765;
  bool no_open = false;
  std::string data_dir;  // empty: the default data directory
  long long idle_timeout = 150;
  // Ask the live instance of the data directory to end, instead of serving.
  bool quit = false;
};

// Outcome of parsing: options to run with, or an exit status together with
// what to print (help on standard output, usage and error on standard error).
struct ParseResult {
  std::optional<LaunchOptions> options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

ParseResult parse_command_line(const std::string& program, const std::vector<std::string>& args);
