#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// This process (its start, its arguments, its end) and the programs it
// starts.
namespace platform {

namespace fs = std::filesystem;

// Process-wide settings made once, first thing at start (e.g. writes to a
// closed socket give an error instead of a signal, and the descriptor limit
// is raised as far as the system allows; on Windows DLLs load from System32
// only, and a start from cmd or PowerShell writes into that window).
void prepare_process();

// The program's arguments (without the program name) as UTF-8. On Windows
// they come from the UTF-16 command line, not from the code-page `argv`.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Finds an executable on PATH (on Windows by the system's search order).
std::optional<fs::path> find_on_path(const std::string& name);

// The program to start for a tool that comes with Windows, named by its
// place under the system folder (e.g. "netsh.exe",
// "WindowsPowerShell\v1.0\powershell.exe"). On Windows its full path there,
// so that no copy planted in the program's or the working folder runs in
// its place; elsewhere the bare file name, found on PATH.
std::string windows_tool(std::string_view under_system_folder);

struct CapturedRun {
  int exit_code = 0;
  std::string output;  // standard output, bytes as produced
};

// Runs a program without a console window and captures its standard output.
// On Windows argv[0] is the program's full path (see windows_tool), never
// searched for. Not startable -> NetworkError; still running after `limit`
// -> it is killed and a general failure (std::runtime_error) is raised.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Runs a tool that comes with Windows (windows_tool) with `arguments`, as
// run_captured does; nullopt on other systems, which have no such tool of
// their own (netsh, say).
std::optional<CapturedRun> run_windows_tool(std::string_view under_system_folder,
                                            const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds limit);

// Starts a program detached: its own session, no console window, no
// inherited handles or descriptors, never waited for; argv[0] as for
// run_captured. NetworkError when it cannot be started.
void start_detached(const std::vector<std::string>& argv);

// This process's ID.
long process_id();

// Ends this process at once with `status`, after flushing standard output
// and error: no exit handlers, no library teardown, since request threads
// may still run.
[[noreturn]] void end_process(int status);

// Whether a process with this ID runs now (one that we may not look at
// counts as running). Another process may have taken the ID of one that
// ended: callers treat "running" as "maybe still there".
bool process_running(long pid);

}  // namespace platform
