#pragma once
#include <asio.hpp>
#include <cstdint>
#include <string>

#include "platform/socket.hpp"

// The listening socket: bound and listening from construction on,
// non-blocking, its connections taken by the event loops.
class Listener {
 public:
  // Raises PortInUse when another socket holds the port, NetworkError on
  // any other refusal.
  Listener(const std::string& host, std::uint16_t port);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  platform::SocketHandle handle() const { return handle_; }
  // The port actually bound; stays the same after close().
  std::uint16_t port() const { return port_; }
  // New connections are refused from here on.
  void close();

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  platform::SocketHandle handle_ = 0;
  std::uint16_t port_ = 0;
};
