#include "host/socket_connection.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a closed reply waits for the client's leftover bytes.
constexpr auto LINGER_LIMIT = std::chrono::milliseconds(2000);
constexpr std::chrono::seconds WRITE_TIME_BASE{30};
constexpr std::size_t WRITE_MIN_RATE = 64 * 1024;

std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

SocketConnection::SocketConnection(tcp::socket socket)
    : socket_(std::move(socket)),
      handle_(static_cast<platform::SocketHandle>(socket_.native_handle())) {
  std::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  std::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) throw NetworkError(ec.message());
  platform::no_inherit(handle_);
}

SocketConnection::~SocketConnection() {
  close_socket();
}

std::size_t SocketConnection::read_some(char* buffer, std::size_t max,
                                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (interrupted()) return 0;
    std::error_code ec;
    std::size_t count = socket_.read_some(asio::buffer(buffer, max), ec);
    if (ec == asio::error::eof) return 0;
    if (!ec) {
      heard_from_.store(true, std::memory_order_relaxed);
      return count;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      throw NetworkError(ec.message());
    }
    if (!wait(platform::SocketWait::Readable, deadline)) {
      throw TimeoutError("the client sent nothing in time");
    }
  }
}

void SocketConnection::write_all(std::string_view bytes) {
  const auto deadline =
      Clock::now() + WRITE_TIME_BASE + std::chrono::seconds(bytes.size() / WRITE_MIN_RATE);
  while (!bytes.empty()) {
    if (interrupted()) throw NetworkError("the connection was interrupted");
    std::error_code ec;
    std::size_t count = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec) {
      bytes.remove_prefix(count);
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      throw NetworkError(ec.message());
    }
    if (!wait(platform::SocketWait::Writable, deadline)) {
      throw TimeoutError("the client took nothing in time");
    }
  }
}

void SocketConnection::close() {
  if (!socket_.is_open()) return;
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  linger_for_leftovers();
  close_socket();
}

void SocketConnection::interrupt() {
  std::lock_guard lock(close_mutex_);
  interrupted_.store(true, std::memory_order_relaxed);
  if (open_) platform::interrupt_socket(handle_);
}

bool SocketConnection::wait(platform::SocketWait wanted, Clock::time_point deadline) {
  for (;;) {
    // The read or write that follows reports the interrupt.
    if (interrupted()) return true;
    auto left = until(deadline);
    auto slice = std::min(left, platform::INTERRUPT_CHECK_INTERVAL);
    if (platform::wait_socket(handle_, wanted, slice)) return true;
    if (slice == left) return false;
  }
}

void SocketConnection::linger_for_leftovers() {
  auto deadline = Clock::now() + LINGER_LIMIT;
  char sink[16384];
  try {
    while (Clock::now() < deadline) {
      if (read_some(sink, sizeof sink, until(deadline)) == 0) return;
    }
  } catch (const std::exception&) {
    // Gone or silent: nothing more to wait for.
  }
}

void SocketConnection::close_socket() {
  std::lock_guard lock(close_mutex_);
  if (!open_) return;
  open_ = false;
  std::error_code ignored;
  socket_.close(ignored);
}
