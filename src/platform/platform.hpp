#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Everything that differs between operating systems lives behind this header.
namespace platform {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Whether this Windows program runs under Wine (tests that meet Wine's own
// limits say so); false elsewhere.
bool under_wine();

// Process-wide settings made once, first thing at start (e.g. writes to a
// closed socket give an error instead of a signal, and the descriptor limit
// is raised as far as the system allows; on Windows DLLs load from System32
// only, and a start from cmd or PowerShell writes into that window).
void prepare_process();

// A connected socket as the system knows it (a descriptor, or a SOCKET).
using SocketHandle = std::uintptr_t;
enum class SocketWait { Readable, Writable };
// Waits until the socket can be read (or written) without blocking, or has
// failed or been closed by its peer: true; false when `limit` passed first.
// Costs no descriptor. Raises NetworkError when the system refuses to wait.
bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit);

// Shuts a connected socket down both ways from any thread; it stays open.
// On POSIX this ends a wait_socket() on it at once.
void interrupt_socket(SocketHandle socket);
// Windows' socket wait does not end when another thread shuts the socket
// down, so waits that may be interrupted look for it this often there.
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_INTERVAL =
    IS_WINDOWS ? std::chrono::milliseconds(200) : std::chrono::milliseconds::max();

// Before its bind. No other socket of any local process may bind the
// listening socket's port and take its traffic, yet a restart must get the
// port back over the connections its previous run left in TIME_WAIT. POSIX:
// address reuse, which still refuses a bind while any socket listens on the
// port. Windows: the port held exclusively, which otherwise a socket asking
// for reuse could share. Linux also hands a connection over only once its
// first bytes are there (a silent one after about a second). Raises
// NetworkError when the system refuses.
void prepare_listening_socket(SocketHandle socket);

// How long a port held by the previous run's closing connections may still
// refuse the bind: Windows, with the port held exclusively, frees it a little
// after the process ended; elsewhere address reuse lets the bind pass at once.
inline constexpr std::chrono::milliseconds OWN_PORT_RELEASE_WAIT{IS_WINDOWS ? 3000 : 0};

// How many descriptors the process may hold now (the soft limit); nullopt
// where sockets count against no such limit (Windows).
std::optional<std::size_t> descriptor_limit();

// One descriptor held back for the moment every other one is in use, so that
// a waiting connection can still be accepted and closed instead of waiting
// for ever. Nothing on Windows, where no such limit exists.
class DescriptorReserve {
 public:
  DescriptorReserve();
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;
  // Frees the held descriptor for one use; false when none was held.
  bool release();
  // Holds one again when the system grants it.
  void restore();

 private:
  long held_ = -1;
};

// A listening or accepted socket that no started program inherits (by
// default a Windows socket handle is inheritable). Raises NetworkError.
void no_inherit(SocketHandle socket);

// The program's arguments (without the program name) as UTF-8. On Windows
// they come from the UTF-16 command line, not from the code-page `argv`.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// UTF-8 text to a path and back; a plain std::string would go through the
// system's code page on Windows.
fs::path utf8_path(std::string_view text);
std::string utf8_text(const fs::path& path);

// Path of the running executable, links resolved.
fs::path executable_path();

// The environment variable's value, or nullopt when it is unset or empty.
std::optional<std::string> env(const char* name);

// The user's home directory.
fs::path home_dir();

// The system's temporary directory.
fs::path temp_dir();

// Absolute, with "." and ".." removed and links followed as far as the path
// exists. Raises NetworkError (a file error) when the system refuses.
fs::path resolve(const fs::path& path);

// Whether `path` lies inside `base` (or is `base`), by the platform's rules
// (case-insensitive on Windows). Both must already be resolved.
bool path_within(const fs::path& path, const fs::path& base);

// Same path by the platform's rules; both resolved.
bool same_path(const fs::path& a, const fs::path& b);

// Bytes from the system's cryptographically secure source (the kernel's;
// BCrypt on Windows).
std::string random_bytes(std::size_t count);

// Equal bytes, in a time that does not depend on where they differ. Both
// must have the same length (callers compare lengths first).
bool constant_time_equal(std::string_view a, std::string_view b);

// SHA-256 over a stream of pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32-byte digest; once, after the last update.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Read and write for the owner only (0600); nothing on Windows.
void set_owner_only(const fs::path& path);

// Writes `bytes` to a new sibling file of a name no other write uses and
// renames it over `path` in one step, so a reader sees the old or the new
// content, never a part. With `owner_only` the sibling is created with mode
// 0600 from the start (on systems other than Windows). Raises NetworkError;
// the sibling is removed on every failure.
void write_file_atomically(const fs::path& path, std::string_view bytes, bool owner_only = false);

// Makes the folder's entries (a rename into it, say) last through a power
// loss: fsync of the folder on POSIX. Nothing on Windows, where the rename
// of write_file_atomically is written through already. Raises NetworkError.
void sync_folder(const fs::path& folder);

// Reads a whole file; raises NetworkError when it cannot. With `limit`, a
// file larger than that raises NetworkError too.
std::string read_file(const fs::path& path, std::optional<std::size_t> limit = std::nullopt);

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

// Starts a program detached: its own session, no console window, no
// inherited handles or descriptors, never waited for; argv[0] as for
// run_captured. NetworkError when it cannot be started.
void start_detached(const std::vector<std::string>& argv);

// Asks the desktop to open a URL in the default browser; never fails. On
// Windows, when no browser opens and nobody reads standard output, a
// message box shows the URL instead.
void open_browser(const std::string& url);

// A failed start, told to a person who started the program without a
// terminal (a double-click, a shortcut): on Windows a message box in the
// user's language when nobody reads standard output; elsewhere, and when
// something reads it, nothing (the error went to standard error).
// `log_path` names the start-up error log; `log_written` whether it holds
// the error (it lives in the data folder, which may be what failed).
void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written);

// Whether the program in `bundle_root` is an installed copy (Windows: its
// uninstaller beside it; elsewhere: the package's layout, with the menu
// entry under share/applications) rather than an unpacked or built one.
bool installed_copy(const fs::path& bundle_root);

// The system's own text for an error (on Windows from FormatMessage in the
// user's language, where a library's message would say no more than
// "system error").
std::string error_text(const std::error_code& error);

// Decodes GBK (code page 936) bytes to UTF-8; nullopt when they are not GBK.
std::optional<std::string> decode_gbk(std::string_view bytes);

// Decodes bytes of a Windows code page (e.g. 437, 850) to UTF-8, a
// replacement character for what the page cannot read.
std::string decode_code_page(std::string_view bytes, unsigned code_page);

// The code page a console program such as netsh writes (GetOEMCP); 0
// elsewhere, where there is none.
unsigned oem_code_page();

// Calendar fields of a Unix time in UTC (thread-safe).
std::tm utc_calendar(std::time_t time);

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

// The computer's own host name.
std::string host_name();

}  // namespace platform
