#pragma once
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "host/http_wire.hpp"
#include "platform/platform.hpp"

// An accepted client socket, read and written by the one thread that serves
// it. The socket is non-blocking and every wait goes through the platform's
// readiness wait, so each read and write has a time limit and costs no
// descriptor beyond the socket. Any other thread may interrupt it: the
// server going away, or a silent connection making room for a newer one.
class SocketConnection : public wire::Connection {
 public:
  // Raises NetworkError when the socket cannot be made non-blocking.
  explicit SocketConnection(asio::ip::tcp::socket socket);
  // Closes at once, without waiting for the client.
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) override;
  // The client must take the bytes at a minimal pace: a fixed time plus one
  // second per 64 KiB, like a request body.
  void write_all(std::string_view bytes) override;
  // Ends the stream, gives the client a little time to take the reply and
  // send its leftovers (so unread input does not reset the connection under
  // the reply), then closes.
  void close() override;

  // From any thread: every wait of the connection ends at once, now and
  // later; reads see the end of the stream, writes fail.
  void interrupt();
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
  // Whether the client has sent its first byte.
  bool heard_from() const { return heard_from_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  bool wait(platform::SocketWait wanted, Clock::time_point deadline);
  void linger_for_leftovers();
  void close_socket();

  asio::ip::tcp::socket socket_;
  const platform::SocketHandle handle_;
  // An interrupt never reaches the descriptor after its close, when the
  // system may already have given its number to another file.
  std::mutex close_mutex_;
  bool open_ = true;  // guarded by close_mutex_
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> heard_from_{false};
};
