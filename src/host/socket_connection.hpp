#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "host/http_wire.hpp"
#include "platform/socket.hpp"

// A client socket that a worker reads and writes as one request needs. The
// socket is non-blocking and every wait goes through the platform's
// readiness wait, so each read and write has a time limit. Any other thread
// may interrupt it: the server going away.
class SocketConnection : public wire::Connection {
 public:
  // Takes over a connected, non-blocking socket.
  explicit SocketConnection(platform::SocketHandle socket);
  // Closes at once, without waiting for the client.
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds limit) override;
  // The client must take the bytes at a minimal pace: a fixed time plus one
  // second per 64 KiB, like a request body.
  void write_all(std::string_view bytes) override;
  void write_file(std::string_view head, std::unique_ptr<platform::FileForSending> file) override;

  // Ends the connection once its reply is out. With bytes of the request
  // left unread, the stream ends first and the client gets a little time to
  // take the reply and send its leftovers, so that they do not reset the
  // connection under the reply.
  void finish(bool left_unread);

  // From any thread: every wait of the connection ends at once, now and
  // later; reads see the end of the stream, writes fail.
  void interrupt();
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  bool wait(platform::SocketWait wanted, Clock::time_point deadline);
  // Raises TimeoutError past `deadline`, NetworkError when the socket fails.
  void wait_writable(Clock::time_point deadline);
  void linger_for_leftovers();
  void close_socket();

  const platform::SocketHandle handle_;
  // An interrupt never reaches the descriptor after its close, when the
  // system may already have given its number to another file.
  std::mutex close_mutex_;
  bool open_ = true;  // guarded by close_mutex_
  std::atomic<bool> interrupted_{false};
};
