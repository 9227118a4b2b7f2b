// Quit requests on POSIX systems: SIGTERM ends the host the way its exit
// endpoint does, instead of killing it in the middle of a write.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/errors.hpp"
#include "platform/quit_request.hpp"

namespace platform {

namespace {

// Shared by the whole process, as a signal handler gets no object to work on. Nothing here clears
// it, so after one SIGTERM each later wait returns true at once.
std::atomic<bool> quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Does nothing but a lock-free store, which is allowed inside a signal handler; wait notices it by
// polling.
void on_terminate(int) {
  quit_requested.store(true);
}

constexpr auto QUIT_POLL = std::chrono::milliseconds(100);

}  // namespace

QuitListener::QuitListener(const std::filesystem::path&) : event_(&quit_requested) {
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0) {
    throw NetworkError(std::string("cannot listen for quit requests: ") + std::strerror(errno));
  }
}

QuitListener::~QuitListener() {
  ::signal(SIGTERM, SIG_DFL);
}

bool QuitListener::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto& requested = *static_cast<const std::atomic<bool>*>(event_);
  while (!requested.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps at most 100 ms at a time, and less near the deadline: a limit of 250 ms gives about
    // 100, 100 and 50.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        QUIT_POLL, deadline - std::chrono::steady_clock::now()));
  }
  return true;
}

bool request_quit(const std::filesystem::path&, long pid) {
  // kill takes 0 and negative numbers as process groups, so those must never reach it.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace platform
