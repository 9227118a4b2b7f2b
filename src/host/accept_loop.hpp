#pragma once
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

// The listening socket and the loop that accepts its connections on the
// thread that runs it, looking for a shutdown request every 0.2 s. Each
// accepted socket goes to the hand-over; whatever fails there is that
// connection's alone, and accepting goes on after a short pause.
class AcceptLoop {
 public:
  using Handover = std::function<void(asio::ip::tcp::socket)>;

  // Binds and listens. Raises PortInUse when another socket holds the port,
  // NetworkError on any other refusal.
  AcceptLoop(const std::string& host, std::uint16_t port);
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // The port actually bound; stays the same after close().
  std::uint16_t port() const { return port_; }

  // Accepts until stop() is called.
  void run(const Handover& handover);
  // From any other thread; returns once run() has ended.
  void stop();
  // Closes the listening socket: new connections are refused.
  void close();

 private:
  void start_accept();
  void retry_accept_later();
  // After a failure of the loop itself: pause, then accept again.
  void restart_accepting();
  // Out of descriptors: the spare one takes the next waiting connection and
  // closes it, so a client at the limit hears a close instead of waiting in
  // the queue. False when nothing could be taken.
  bool turn_one_away();

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  // Paces new accepts after a failed one.
  asio::steady_timer retry_{io_};
  platform::DescriptorReserve spare_;
  const Handover* handover_ = nullptr;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_requested_{false};
  std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  bool loop_running_ = false;  // guarded by loop_mutex_
};
