// This process and the programs it starts, on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_console.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_system_dlls.hpp"
#include "platform/windows_text.hpp"

namespace platform {

namespace {

using windows::filled;
using windows::Handle;
using windows::narrow;
using windows::system_message;
using windows::wide;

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

}  // namespace

void prepare_process() {
  // DLLs that are not KnownDLLs would otherwise load from the program's own
  // folder first (a Downloads folder, say) before System32.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  windows::load_system_dlls();
  // No system dialog boxes for missing drives or crashes: nobody would see them.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  windows::attach_parent_console();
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
  char buffer[64 * 1024];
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

std::optional<CapturedRun> run_windows_tool(std::string_view under_system_folder,
                                            const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds limit) {
  std::vector<std::string> argv{windows_tool(under_system_folder)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_captured(argv, limit);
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

}  // namespace platform
