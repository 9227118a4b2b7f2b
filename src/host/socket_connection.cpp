/*
 * Reads and writes run one loop: try the socket, and when it would block, wait for readiness and
 * try again. The loops look at the interrupt flag before each attempt, so a wait cut short by an
 * interrupt ends as an ordinary return. Ending a connection may first drain the client's
 * leftovers, then closes the handle. The close and the interrupt share a mutex and an open flag,
 * so the handle is closed once and not touched by an interrupt afterwards.
 */
#include "host/socket_connection.hpp"

#include <algorithm>

#include "common/errors.hpp"
#include "platform/socket_io.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::IoStatus;

// How long a closed reply waits for the client's leftover bytes.
constexpr auto LINGER_LIMIT = std::chrono::milliseconds(2000);
constexpr std::chrono::seconds WRITE_TIME_BASE{30};
constexpr std::size_t WRITE_MIN_RATE = 64 * 1024;

// Clamped at zero, so a deadline already past still gives the platform wait a valid length.
std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// The division drops the remainder: 1 MiB gets 30 + 16 = 46 seconds, anything under 64 KiB just
// the 30.
Clock::time_point write_deadline(std::uint64_t bytes) {
  return Clock::now() + WRITE_TIME_BASE + std::chrono::seconds(bytes / WRITE_MIN_RATE);
}

}  // namespace

SocketConnection::SocketConnection(platform::SocketHandle socket) : handle_(socket) {
  platform::send_without_delay(handle_);
}

SocketConnection::~SocketConnection() {
  close_socket();
}

// A return of 0 means the client's end of stream or an interrupt; a caller that must tell them
// apart asks interrupted().
std::size_t SocketConnection::read_some(char* buffer, std::size_t max,
                                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (interrupted()) return 0;
    platform::IoResult got = platform::receive_some(handle_, buffer, max);
    if (got.status == IoStatus::Done) return got.count;
    if (got.status == IoStatus::Closed) return 0;
    if (got.status == IoStatus::Failed) throw NetworkError("the client's connection failed");
    if (!wait(platform::SocketWait::Readable, deadline)) {
      throw TimeoutError("the client sent nothing in time");
    }
  }
}

void SocketConnection::wait_writable(Clock::time_point deadline) {
  if (!wait(platform::SocketWait::Writable, deadline)) {
    throw TimeoutError("the client took nothing in time");
  }
}

void SocketConnection::write_all(std::string_view bytes) {
  const auto deadline = write_deadline(bytes.size());
  while (!bytes.empty()) {
    if (interrupted()) throw NetworkError("the connection was interrupted");
    platform::IoResult put = platform::send_some(handle_, bytes.data(), bytes.size());
    if (put.status == IoStatus::Done) {
      bytes.remove_prefix(put.count);
    } else if (put.status == IoStatus::WouldBlock) {
      wait_writable(deadline);
    } else {
      throw NetworkError("the client's connection failed");
    }
  }
}

// The head is written outside the try, so its failure reaches the caller, while a failure in the
// file part ends quietly. The file's deadline starts only once the head is out.
void SocketConnection::write_file(std::string_view head,
                                  std::unique_ptr<platform::FileForSending> file) {
  write_all(head);
  const auto deadline = write_deadline(file->size());
  try {
    for (std::uint64_t sent = 0; sent < file->size();) {
      if (interrupted()) return;
      platform::IoResult put = file->send_some(handle_, sent, file->size() - sent);
      if (put.status == IoStatus::Done) {
        sent += put.count;
      } else if (put.status == IoStatus::WouldBlock) {
        wait_writable(deadline);
      } else {
        break;
      }
    }
  } catch (const NetworkError&) {
    // Time-outs included: the client's loss; the reply counts as sent.
  }
}

void SocketConnection::finish(bool left_unread) {
  if (left_unread && !interrupted()) {
    platform::shutdown_sending(handle_);
    linger_for_leftovers();
  }
  close_socket();
}

void SocketConnection::interrupt() {
  std::lock_guard lock(close_mutex_);
  // The flag is set before the socket is interrupted, so a thread woken by that finds it set.
  interrupted_.store(true, std::memory_order_relaxed);
  if (open_) platform::interrupt_socket(handle_);
}

bool SocketConnection::wait(platform::SocketWait wanted, Clock::time_point deadline) {
  for (;;) {
    // The read or write that follows reports the interrupt.
    if (interrupted()) return true;
    auto left = until(deadline);
    // Waits in slices so that the flag is looked at between them. When the slice is all that was
    // left, its failure is the time-out.
    auto slice = std::min(left, platform::INTERRUPT_CHECK_INTERVAL);
    if (platform::wait_socket(handle_, wanted, slice)) return true;
    if (slice == left) return false;
  }
}

void SocketConnection::linger_for_leftovers() {
  auto deadline = Clock::now() + LINGER_LIMIT;
  char sink[16 * 1024];
  try {
    while (Clock::now() < deadline) {
      // Each read gets only what remains of the limit, so a client that keeps trickling bytes
      // cannot stretch it.
      if (read_some(sink, sizeof sink, until(deadline)) == 0) return;
    }
  } catch (const std::exception&) {
    // Gone or silent: nothing more to wait for.
  }
}

void SocketConnection::close_socket() {
  std::lock_guard lock(close_mutex_);
  // Makes a second call harmless: the destructor comes here again after finish().
  if (!open_) return;
  open_ = false;
  platform::close_socket(handle_);
}
