// The POSIX side of the platform layer.
#include <fcntl.h>
#include <iconv.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/errors.hpp"
#include "platform/platform.hpp"
#include "platform/temp_sibling.hpp"

extern char** environ;

namespace platform {

namespace {

[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, int error) {
  throw NetworkError(what + " " + path.string() + ": " + std::strerror(error));
}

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

bool under_wine() {
  return false;
}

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

bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const short events = wanted == SocketWait::Readable ? POLLIN : POLLOUT;
  pollfd entry{static_cast<int>(socket), events, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw NetworkError(std::string("poll: ") + std::strerror(errno));
  }
}

void interrupt_socket(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void prepare_listening_socket(SocketHandle socket) {
  int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    throw NetworkError(std::string("SO_REUSEADDR: ") + std::strerror(errno));
#ifdef TCP_DEFER_ACCEPT
  // A connection is taken once its first bytes are there, so a request
  // costs the loop one wake-up and its first read has data. One that stays
  // silent still arrives after about a second, when the kernel's repeated
  // handshake reply is acknowledged, and its head time limit starts then.
  int defer_seconds = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
               sizeof defer_seconds);
#endif
}

std::optional<std::size_t> descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(files.rlim_cur);
}

DescriptorReserve::DescriptorReserve() {
  restore();
}

DescriptorReserve::~DescriptorReserve() {
  release();
}

bool DescriptorReserve::release() {
  if (held_ < 0) return false;
  ::close(static_cast<int>(held_));
  held_ = -1;
  return true;
}

void DescriptorReserve::restore() {
  if (held_ < 0) held_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void no_inherit(SocketHandle socket) {
  int fd = static_cast<int>(socket);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    throw NetworkError(std::string("cannot keep the socket from started programs: ") +
                       std::strerror(errno));
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

fs::path executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw NetworkError("cannot find the running program: " + ec.message());
  return path;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

fs::path home_dir() {
  if (auto home = env("HOME")) return *home;
  // Without HOME (a service start, say) the account database still knows.
  if (!std::getenv("HOME")) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      return found->pw_dir;
    }
  }
  return "/";
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path path = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : path;
}

fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw NetworkError("cannot resolve " + path.string() + ": " + ec.message());
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) throw NetworkError("cannot resolve " + path.string() + ": " + ec.message());
  return resolved;
}

bool path_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator on the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a == b;
}

// The kernel's own source, as the Windows side uses the system's: OpenSSL's
// generator would load and seed its providers at start-up, which costs more
// memory than the rest of the start together.
std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("secure random source failed");
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 computation failed");
  }
}

std::string Sha256::finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, value, &length) != 1) {
    throw std::runtime_error("SHA-256 computation failed");
  }
  return std::string(reinterpret_cast<const char*>(value), length);
}

void set_owner_only(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) raise_file_error("cannot set permission of", path, errno);
}

void write_file_atomically(const fs::path& path, std::string_view bytes, bool owner_only) {
  fs::path sibling;
  int fd = -1;
  for (int attempt = 1; fd < 0; ++attempt) {
    sibling = temp_sibling(path);
    // O_EXCL: a fresh file, so `owner_only` gives mode 0600 from the start.
    fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == TEMP_SIBLING_TRIES))
      raise_file_error("cannot write", sibling, errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(sibling.c_str());
      raise_file_error("cannot write", sibling, error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed even when the sync fails, so no descriptor is lost.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(sibling.c_str());
    raise_file_error("cannot write", sibling, error);
  }
  if (::rename(sibling.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(sibling.c_str());
    raise_file_error("cannot replace", path, error);
  }
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) raise_file_error("cannot open", folder, errno);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) raise_file_error("cannot sync", folder, error);
}

std::string read_file(const fs::path& path, std::optional<std::size_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_file_error("cannot read", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Read straight into a buffer of the file's size (one more byte tells a
  // file that grew meanwhile), not through a stream and a growing copy.
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    expected = static_cast<std::size_t>(info.st_size);
  if (limit) expected = std::min(expected, *limit);
  std::string bytes(expected + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_file_error("cannot read", path, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (limit && filled > *limit) throw NetworkError("file too large: " + path.string());
  }
  bytes.resize(filled);
  return bytes;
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
    char buffer[65536];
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

void open_browser(const std::string& url) {
  try {
    start_detached({"xdg-open", url});
  } catch (...) {
    // No desktop opener: the URL was printed on the ready line anyway.
  }
}

std::optional<std::string> decode_gbk(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 3 + 4, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t result = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

bool installed_copy(const fs::path& bundle_root) {
  // The package puts the program into <prefix>/lib/tavix-lan-control and
  // its menu entry into <prefix>/share/applications.
  std::error_code ec;
  return bundle_root.filename() == "tavix-lan-control" &&
         bundle_root.parent_path().filename() == "lib" &&
         fs::is_regular_file(bundle_root.parent_path().parent_path() / "share" / "applications" /
                                 "tavix-lan-control.desktop",
                             ec);
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

namespace {

// The desktop's notification service is there when a session bus is.
bool session_bus_present() {
  if (env("DBUS_SESSION_BUS_ADDRESS")) return true;
  auto runtime = env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && fs::exists(fs::path(*runtime) / "bus", ec);
}

constexpr auto NOTIFY_LIMIT = std::chrono::seconds(5);

}  // namespace

void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written) {
  fs::path folder = executable_path().parent_path();
  std::error_code ec;
  std::string text(error);
  if (!fs::is_regular_file(folder / "resources" / "index.html", ec) && installed_copy(folder)) {
    // The log keeps the error as it is; the person is told what mends it.
    text = "The console files of the installed program are missing from " +
           (folder / "resources").string() +
           ". Reinstall the package: sudo apt install --reinstall tavix-lan-control";
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  // Standard error reaches a person at a terminal; a start from the
  // application menu has none, and the notification service shows it.
  if (::isatty(STDERR_FILENO) || !session_bus_present()) return;
  auto notifier = find_on_path("notify-send");
  if (!notifier) return;
  text += (log_written ? "\n\nThe details are in " : "\n\nThe details could not be written to ") +
          log_path.string();
  try {
    run_captured({notifier->string(), "--app-name=Tavix LAN Control", "--icon=tavix-lan-control",
                  "--urgency=critical", "Tavix LAN Control could not start", text},
                 NOTIFY_LIMIT);
  } catch (const std::exception&) {
    // No notification: standard error and the log still hold the reason.
  }
}

std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A page iconv does not know: its ASCII half is ASCII on every page.
    std::string out;
    for (char c : bytes)
      out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(REPLACEMENT);
    return out;
  }
  std::string out;
  char buffer[4096];
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t result = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte the page does not read (or a cut-off sequence) costs one replacement.
    out += REPLACEMENT;
    ++in_ptr;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

unsigned oem_code_page() {
  return 0;
}

std::tm utc_calendar(std::time_t time) {
  std::tm fields{};
  ::gmtime_r(&time, &fields);
  return fields;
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

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace platform
