// The Windows side of the platform layer. Text crosses the Windows API as
// UTF-16 and is UTF-8 everywhere else, so a user folder such as C:\Users\李雷
// works wherever a path or a variable is read or passed on.
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/errors.hpp"
#include "platform/platform.hpp"
#include "platform/temp_sibling.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_messages.hpp"
#include "platform/windows_system_dlls.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace windows {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  // WinHTTP's codes (12000 to 12199) have their texts in its own module.
  HMODULE winhttp = error >= 12000 && error < 12200 ? ::GetModuleHandleW(L"winhttp.dll") : nullptr;
  DWORD source = winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       winhttp, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : "";
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace windows

namespace {

using windows::narrow;
using windows::system_message;
using windows::wide;

[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, DWORD error) {
  throw NetworkError(what + " " + utf8_text(path) + ": " + system_message(error));
}

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value(other.value) { other.value = nullptr; }
  ~Handle() { reset(); }
  void reset() {
    if (value) ::CloseHandle(value);
    value = nullptr;
  }
  explicit operator bool() const { return value != nullptr; }
};

// A Windows call that fills a buffer of wide characters and returns the
// length it needed (more than the buffer: call again with that much).
template <typename Call>
std::wstring filled(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(std::max<std::size_t>(length, buffer.size() * 2));
  }
}

// The file's path as the system holds it (links followed, real case), or
// empty when the system cannot tell.
std::wstring final_path(HANDLE file) {
  std::wstring path = filled([file](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

bool ordinal_equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A started child: its process and first thread.
struct Child {
  Handle process;
  Handle thread;
};

// Starts argv[0], a full path given as the application name, so that no
// search (the program's folder and the working folder come first in it)
// can pick a planted copy. Its command line is joined by the rules its C
// runtime reads back. With `stdio`, the child gets exactly those three
// handles and inherits nothing else; without, it inherits nothing at all.
Child create_process(const std::vector<std::string>& argv, DWORD flags, const HANDLE* stdio) {
  if (argv.empty()) throw NetworkError("cannot start an empty command");
  std::wstring application = wide(argv[0]);
  if (!fs::path(application).is_absolute()) {
    throw NetworkError("cannot start " + argv[0] + ": not a full path");
  }
  std::wstring line = wide(windows_command_line::join(argv));
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<HANDLE> inherited;
  std::vector<char> attributes;
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST value = nullptr;
    ~AttributeList() {
      if (value) ::DeleteProcThreadAttributeList(value);
    }
  } list;
  if (stdio) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = stdio[0];
    info.StartupInfo.hStdOutput = stdio[1];
    info.StartupInfo.hStdError = stdio[2];
    for (int i = 0; i < 3; ++i) {
      if (std::find(inherited.begin(), inherited.end(), stdio[i]) == inherited.end()) {
        inherited.push_back(stdio[i]);
      }
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* attribute_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(attribute_list, 1, 0, &size)) {
      throw NetworkError("cannot start " + argv[0] + ": " + system_message(::GetLastError()));
    }
    list.value = attribute_list;
    // Without the list the child would inherit every inheritable handle of
    // this process (sockets of other connections among them): no start then.
    if (!::UpdateProcThreadAttribute(attribute_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      throw NetworkError("cannot start " + argv[0] + ": " + system_message(::GetLastError()));
    }
    info.lpAttributeList = attribute_list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION started{};
  BOOL ok =
      ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, stdio ? TRUE : FALSE,
                       flags, nullptr, nullptr, &info.StartupInfo, &started);
  if (!ok) throw NetworkError("cannot start " + argv[0] + ": " + system_message(::GetLastError()));
  Child child;
  child.process.value = started.hProcess;
  child.thread.value = started.hThread;
  return child;
}

// Who reads what this program writes, as prepare_process found it.
struct Output {
  bool redirected = false;  // standard output is a pipe or a file
  bool console = false;     // attached to the console of the cmd that started it
};
Output output_state;

bool has_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A windowless program started from cmd or PowerShell has no standard
// handles; writing into the window it was started from needs its console.
void attach_parent_console() {
  output_state.redirected = has_handle(STD_OUTPUT_HANDLE);
  bool error_redirected = has_handle(STD_ERROR_HANDLE);
  if (output_state.redirected && error_redirected) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  output_state.console = true;
  if (!output_state.redirected) std::freopen("CONOUT$", "w", stdout);
  if (!error_redirected) std::freopen("CONOUT$", "w", stderr);
}

bool box_wanted() {
  return windows_messages::box_wanted(output_state.redirected, output_state.console);
}

windows_messages::Language user_language() {
  return windows_messages::language_of(::GetUserDefaultUILanguage());
}

void show_box(const windows_messages::Box& box, UINT icon) {
  ::MessageBoxW(nullptr, wide(box.text).c_str(), wide(box.title).c_str(),
                MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void prepare_process() {
  // DLLs that are not KnownDLLs would otherwise load from the program's own
  // folder first (a Downloads folder, say) before System32.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  windows::load_system_dlls();
  // No system dialog boxes for missing drives or crashes: nobody would see them.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  attach_parent_console();
  // The ready line ends in "\n" as on every system, not "\r\n". Without a
  // standard output (a windowless start) there is nothing to set.
  for (FILE* stream : {stdout, stderr}) {
    int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(words[i]));
  ::LocalFree(words);
  return args;
}

fs::path executable_path() {
  std::wstring path = filled([](wchar_t* buffer, DWORD size) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    // A cut-off name comes back with the buffer's full size: ask for more.
    return length == size ? size + 1 : length;
  });
  if (path.empty())
    throw NetworkError("cannot find the running program: " + system_message(::GetLastError()));
  return fs::path(path);
}

std::optional<std::string> env(const char* name) {
  std::wstring wide_name = wide(name);
  std::wstring value = filled([&wide_name](wchar_t* buffer, DWORD size) {
    return ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
  });
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

fs::path home_dir() {
  if (auto profile = env("USERPROFILE")) return utf8_path(*profile);
  auto drive = env("HOMEDRIVE");
  auto path = env("HOMEPATH");
  if (drive && path) return utf8_path(*drive + *path);
  return fs::path(L"C:\\");
}

fs::path temp_dir() {
  std::wstring path =
      filled([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
  if (path.empty()) return fs::path(L"C:\\Windows\\Temp");
  fs::path folder(path);
  // "C:\Temp\" names the folder; keep the form every other path has.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  return folder;
}

fs::path resolve(const fs::path& path) {
  std::wstring given = path.empty() ? L"." : path.wstring();
  // The system's own reading of the name: absolute, "." and ".." applied,
  // "/" as "\", trailing dots and blanks of the last part dropped, device
  // names such as CON as \\.\CON.
  std::wstring full = filled([&given](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(given.c_str(), size, buffer, nullptr);
  });
  if (full.empty()) raise_file_error("cannot resolve", path, ::GetLastError());
  fs::path whole(full);
  // Devices and network shares are left as they are: nothing to follow, and
  // opening a share would reach out to another computer.
  if (full.starts_with(L"\\\\")) return whole;
  // Links are followed as far as the path exists; the rest is appended.
  fs::path existing = whole;
  fs::path rest;
  for (;;) {
    Handle file(::CreateFileW(existing.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
      std::wstring real = final_path(file.value);
      if (real.empty()) return whole;
      return rest.empty() ? fs::path(real) : fs::path(real) / rest;
    }
    if (!existing.has_relative_path()) return whole;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

bool path_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator on the base
    if (p == path.end() || !ordinal_equal_ignoring_case(p->native(), b->native())) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return ordinal_equal_ignoring_case(a.native(), b.native());
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("secure random source failed");
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at; the volatile store keeps the compiler from
  // stopping at the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          ::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCrypt takes at most 4 GiB per call.
  constexpr std::size_t PIECE = 1u << 30;
  for (std::size_t done = 0; done < bytes.size(); done += PIECE) {
    std::size_t length = std::min(PIECE, bytes.size() - done);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, data, static_cast<ULONG>(length), 0))) {
      throw std::runtime_error("SHA-256 computation failed");
    }
  }
}

std::string Sha256::finish() {
  std::string digest(32, '\0');
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                         static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("SHA-256 computation failed");
  }
  return digest;
}

bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = wanted == SocketWait::Readable ? POLLRDNORM : POLLWRNORM;
  auto wait = std::clamp<long long>(limit.count(), 0, INT_MAX);
  int ready = ::WSAPoll(&entry, 1, static_cast<INT>(wait));
  if (ready == SOCKET_ERROR)
    throw NetworkError(system_message(static_cast<DWORD>(::WSAGetLastError())));
  // An error or hang-up counts as ready: the read or write that follows reports it.
  return ready > 0;
}

void interrupt_socket(SocketHandle socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

std::optional<std::size_t> descriptor_limit() {
  return std::nullopt;
}

DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
bool DescriptorReserve::release() {
  return false;
}
void DescriptorReserve::restore() {}

void prepare_listening_socket(SocketHandle socket) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR) {
    throw NetworkError("SO_EXCLUSIVEADDRUSE: " +
                       system_message(static_cast<DWORD>(::WSAGetLastError())));
  }
}

void no_inherit(SocketHandle socket) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    throw NetworkError("cannot keep the socket from started programs: " +
                       system_message(::GetLastError()));
  }
}

void set_owner_only(const fs::path&) {
  // The user's profile folders are private already.
}

void write_file_atomically(const fs::path& path, std::string_view bytes, bool /*owner_only*/) {
  fs::path sibling;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 1; created == INVALID_HANDLE_VALUE; ++attempt) {
    sibling = temp_sibling(path);
    // CREATE_NEW: a fresh file that no other writer shares.
    created = ::CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ::GetLastError();
    if (created == INVALID_HANDLE_VALUE &&
        (error != ERROR_FILE_EXISTS || attempt == TEMP_SIBLING_TRIES))
      raise_file_error("cannot write", sibling, error);
  }
  Handle file(created);
  auto fail = [&](const char* what, const fs::path& named) {
    DWORD error = ::GetLastError();
    file.reset();
    ::DeleteFileW(sibling.c_str());
    raise_file_error(what, named, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.value, bytes.data() + done, piece, &written, nullptr)) {
      fail("cannot write", sibling);
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.value)) fail("cannot write", sibling);
  file.reset();
  if (!::MoveFileExW(sibling.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot replace", path);
  }
}

void sync_folder(const fs::path&) {
  // MoveFileExW with MOVEFILE_WRITE_THROUGH has made the rename last.
}

std::string read_file(const fs::path& path, std::optional<std::size_t> limit) {
  auto fail = [&path](int error) {
    throw NetworkError("cannot read " + utf8_text(path) + ": " + std::strerror(error));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(errno ? errno : ENOENT);
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (limit && bytes.size() > *limit) throw NetworkError("file too large: " + utf8_text(path));
  }
  if (in.bad()) fail(EIO);
  return bytes;
}

std::optional<fs::path> find_on_path(const std::string& name) {
  std::wstring wide_name = wide(name);
  std::wstring found = filled([&wide_name](wchar_t* buffer, DWORD size) {
    return ::SearchPathW(nullptr, wide_name.c_str(), L".exe", size, buffer, nullptr);
  });
  if (found.empty()) return std::nullopt;
  return fs::path(found);
}

std::string windows_tool(std::string_view under_system_folder) {
  std::wstring system =
      filled([](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); });
  if (system.empty()) system = L"C:\\Windows\\System32";
  return utf8_text(fs::path(system) / utf8_path(under_system_folder));
}

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
    throw NetworkError("cannot start " + argv.at(0) + ": " + system_message(::GetLastError()));
  }
  Handle read_end(read_raw), write_end(write_raw);
  ::SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
  const HANDLE stdio[3] = {nul.value, write_end.value, nul.value};
  // Suspended until it is in the job, so that nothing it starts escapes the kill.
  Child child = create_process(argv, CREATE_NO_WINDOW | CREATE_SUSPENDED, stdio);
  write_end.reset();
  nul.reset();
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (!::AssignProcessToJobObject(job.value, child.process.value)) job.reset();
  }
  ::ResumeThread(child.thread.value);

  CapturedRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  bool timed_out = false;
  char buffer[65536];
  for (;;) {
    DWORD available = 0;
    // Fails once every writer has closed its end: the output is complete.
    if (!::PeekNamedPipe(read_end.value, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD got = 0;
      DWORD wanted = std::min<DWORD>(available, sizeof buffer);
      if (!::ReadFile(read_end.value, buffer, wanted, &got, nullptr) || got == 0) break;
      run.output.append(buffer, got);
      continue;
    }
    if (left().count() <= 0) {
      timed_out = true;
      break;
    }
    ::Sleep(10);
  }
  if (!timed_out) {
    auto wait = static_cast<DWORD>(std::max<long long>(left().count(), 0));
    timed_out = ::WaitForSingleObject(child.process.value, wait) != WAIT_OBJECT_0;
  }
  if (timed_out) {
    if (job) {
      ::TerminateJobObject(job.value, 1);
    } else {
      ::TerminateProcess(child.process.value, 1);
    }
    ::WaitForSingleObject(child.process.value, 5000);
    throw std::runtime_error(argv[0] + " did not finish in time");
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.process.value, &code);
  run.exit_code = static_cast<int>(code);
  return run;
}

void start_detached(const std::vector<std::string>& argv) {
  // Its own process group, a console of its own that no one sees, and out
  // of any job of ours, so that it outlives this process.
  constexpr DWORD FLAGS = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  try {
    create_process(argv, FLAGS | CREATE_BREAKAWAY_FROM_JOB, nullptr);
  } catch (const NetworkError&) {
    // A job that forbids leaving it refuses the whole start; start inside it.
    create_process(argv, FLAGS, nullptr);
  }
}

void open_browser(const std::string& url) {
  std::wstring target = wide(url);
  auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors (no handler for http among them).
  if (opened > 32 || !box_wanted()) return;
  // On a thread of its own: the host serves while the box waits for OK.
  std::thread([box = windows_messages::browser_failure_box(user_language(), url)] {
    show_box(box, MB_ICONINFORMATION);
  }).detach();
}

void show_start_failure(std::string_view error, const fs::path& log_path, bool log_written) {
  if (!box_wanted()) return;
  std::error_code ec;
  bool resources =
      fs::is_regular_file(executable_path().parent_path() / "resources" / "index.html", ec);
  fs::path folder = executable_path().parent_path();
  auto kind =
      windows_messages::start_failure_kind(error, resources, log_written, installed_copy(folder));
  show_box(windows_messages::start_failure_box(kind, user_language(), error, utf8_text(log_path),
                                               log_written, utf8_text(folder)),
           MB_ICONERROR);
}

bool installed_copy(const fs::path& bundle_root) {
  std::error_code ec;
  return fs::is_regular_file(bundle_root / L"Uninstall Tavix LAN Control.exe", ec);
}

std::string error_text(const std::error_code& error) {
  // Asio's and the standard library's system categories both carry the
  // system's own code (a Winsock code for sockets).
  if (error.category() == std::system_category() ||
      error.category().name() == std::string_view("asio.system")) {
    return system_message(static_cast<DWORD>(error.value()));
  }
  return error.message();
}

std::optional<std::string> decode_gbk(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  constexpr UINT GBK = 936;
  int size = ::MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(),
                                   static_cast<int>(bytes.size()), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        text.data(), size);
  return narrow(text);
}

std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  // Without MB_ERR_INVALID_CHARS the system puts its replacement in place
  // of what the page cannot read.
  int size =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        size);
  return narrow(text);
}

unsigned oem_code_page() {
  return ::GetOEMCP();
}

std::tm utc_calendar(std::time_t time) {
  std::tm fields{};
  ::gmtime_s(&fields, &time);
  return fields;
}

long process_id() {
  return static_cast<long>(::GetCurrentProcessId());
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Not ExitProcess (which _Exit calls): it stops the other threads wherever
  // they are and then runs every DLL's detach code, which waits for good on
  // a lock that one of them held. Wine's ExitProcess also lets go of the
  // process before its last step, and a process that is slow to take that
  // step on a busy machine is killed and ends with SIGKILL, not its status.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

bool process_running(long pid) {
  if (pid <= 0) return false;
  // SYNCHRONIZE: the wait below needs it.
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // Refused: it runs, as another user's or a protected process.
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A process that has ended stays open to those who hold a handle to it.
  return ::WaitForSingleObject(process.value, 0) == WAIT_TIMEOUT;
}

std::string host_name() {
  std::wstring name = filled([](wchar_t* buffer, DWORD size) {
    DWORD length = size;
    if (::GetComputerNameExW(ComputerNameDnsHostname, buffer, &length)) return length;
    return ::GetLastError() == ERROR_MORE_DATA ? length : 0;
  });
  return name.empty() ? "localhost" : narrow(name);
}

}  // namespace platform
