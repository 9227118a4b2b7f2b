// This process and the programs it starts, on POSIX.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/errors.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace platform {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Every descriptor but the standard three is closed in the child; the
// server's sockets and files must not leak into started programs. Added
// after the dup2 actions, which it must follow.
void close_inherited_descriptors(posix_spawn_file_actions_t& actions) {
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

// Sanitizers make every frame larger; their builds keep the system's stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A connection's thread needs far less than the usual 8 MiB: its deepest
// calls (a TLS handshake, a name lookup) stay well below this.
constexpr std::size_t THREAD_STACK_BYTES = 512 * 1024;
// Blocks this large or larger come straight from the system and go back to
// it when freed. Without a fixed value the allocator raises its own after
// each large free, and the 1 MiB buffers of a burst of console files stay
// in the per-thread pools for good.
constexpr int DIRECT_ALLOCATION_BYTES = 256 * 1024;
// Few pools: connection threads are many, and each pool keeps what its
// threads freed.
constexpr int ALLOCATOR_POOLS = 4;

}  // namespace

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  if (!SANITIZED) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
      if (::pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0)
        ::pthread_setattr_default_np(&attributes);
      ::pthread_attr_destroy(&attributes);
    }
    ::mallopt(M_MMAP_THRESHOLD, DIRECT_ALLOCATION_BYTES);
    ::mallopt(M_ARENA_MAX, ALLOCATOR_POOLS);
  }
  // Each connection holds a descriptor; the usual soft limit of 1024 is far
  // below what the system would grant.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::string windows_tool(std::string_view under_system_folder) {
  auto last = under_system_folder.find_last_of('\\');
  return std::string(last == std::string_view::npos ? under_system_folder
                                                    : under_system_folder.substr(last + 1));
}

std::optional<fs::path> find_on_path(const std::string& name) {
  auto path_var = env("PATH");
  if (!path_var) return std::nullopt;
  std::stringstream folders(*path_var);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw NetworkError(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  close_inherited_descriptors(actions);
  pid_t pid;
  auto args = c_argv(argv);
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw NetworkError("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  CapturedRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char buffer[64 * 1024];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw std::runtime_error(argv[0] + " did not finish in time");
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void start_detached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  close_inherited_descriptors(actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid;
  auto args = c_argv(argv);
  int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw NetworkError("cannot start " + argv[0] + ": " + std::strerror(error));
  // Reaped in the background so it never lingers as a zombie while we run;
  // once we are gone it is re-parented.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<CapturedRun> run_windows_tool(std::string_view /*under_system_folder*/,
                                            const std::vector<std::string>& /*arguments*/,
                                            std::chrono::milliseconds /*limit*/) {
  return std::nullopt;
}

long process_id() {
  return static_cast<long>(::getpid());
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

bool process_running(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 only asks; EPERM means it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
