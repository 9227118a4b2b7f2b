#include "host/accept_loop.hpp"

#include <thread>

#include "common/errors.hpp"
#include "host/desktop_server.hpp"

namespace {

using asio::ip::tcp;

constexpr auto SHUTDOWN_POLL = std::chrono::milliseconds(200);
// Pause after a failed accept before the next one.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

bool out_of_descriptors(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

AcceptLoop::AcceptLoop(const std::string& host, std::uint16_t port) {
  std::error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) throw NetworkError("invalid listening address " + host + ": " + ec.message());
  acceptor_.open(tcp::v4(), ec);
  // No other socket may take or share the port, yet a restart must get it
  // back over this program's own closing connections.
  if (!ec)
    platform::prepare_listening_socket(
        static_cast<platform::SocketHandle>(acceptor_.native_handle()));
  if (!ec) platform::no_inherit(static_cast<platform::SocketHandle>(acceptor_.native_handle()));
  if (!ec) acceptor_.bind(tcp::endpoint(address, port), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Non-blocking, so that turning a connection away never waits.
  if (!ec) acceptor_.non_blocking(true, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (!ec) return;
  std::string message =
      "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
  if (ec == asio::error::address_in_use) throw PortInUse(message);
  throw NetworkError(message);
}

void AcceptLoop::start_accept() {
  acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
    // Past a stop the loop runs no more; the socket just closes.
    if (ec == asio::error::operation_aborted || stop_requested_) return;
    if (out_of_descriptors(ec) && turn_one_away()) {
      start_accept();
      return;
    }
    // A failure is that connection's only (out of descriptors or threads):
    // it closes unanswered, and accepting resumes after a short pause.
    if (ec) {
      retry_accept_later();
      return;
    }
    try {
      (*handover_)(std::move(socket));
    } catch (const std::exception&) {
      retry_accept_later();
      return;
    }
    start_accept();
  });
}

bool AcceptLoop::turn_one_away() {
  if (!spare_.release()) return false;
  std::error_code ec;
  tcp::socket socket = acceptor_.accept(ec);
  if (!ec) socket.close(ec);
  spare_.restore();
  return !ec;
}

void AcceptLoop::retry_accept_later() {
  spare_.restore();
  retry_.expires_after(ACCEPT_RETRY_PAUSE);
  retry_.async_wait([this](std::error_code waited) {
    if (waited != asio::error::operation_aborted) start_accept();
  });
}

void AcceptLoop::restart_accepting() {
  std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
  try {
    // Flush whatever is still queued, so exactly one accept waits afterwards.
    std::error_code ignored;
    acceptor_.cancel(ignored);
    retry_.cancel();
    io_.restart();
    io_.poll();
    start_accept();
  } catch (const std::exception&) {
    // Tried again on the next round.
  }
}

void AcceptLoop::run(const Handover& handover) {
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = true;
  }
  handover_ = &handover;
  start_accept();
  while (!stop_requested_) {
    bool accepting = true;
    try {
      io_.restart();
      io_.run_for(SHUTDOWN_POLL);
      accepting = !io_.stopped();  // stopped: no accept left waiting
    } catch (const std::exception&) {
      accepting = false;
    }
    if (!accepting && !stop_requested_) restart_accepting();
  }
  std::error_code ignored;
  acceptor_.cancel(ignored);
  retry_.cancel();
  handover_ = nullptr;
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
  }
  loop_ended_.notify_all();
}

void AcceptLoop::stop() {
  stop_requested_ = true;
  std::unique_lock lock(loop_mutex_);
  loop_ended_.wait(lock, [this] { return !loop_running_; });
}

void AcceptLoop::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}
