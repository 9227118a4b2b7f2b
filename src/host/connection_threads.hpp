#pragma once
#include <asio.hpp>
#include <functional>
#include <memory>

class DesktopServer;

// Every connection has a thread of its own for its whole life. A thread
// whose connection has ended waits a little for the next one instead of
// ending: starting and ending a thread costs more than a whole request (its
// stack set up, and at its end the stack's pages dropped on every core the
// process runs on). Idle threads end after a short while, so after a burst
// the process is back to its own threads.
//
// The lifetime rule: the pool's destruction interrupts every connection and
// returns only once no thread of it uses the server or a socket any more.
// Interrupted sockets end their waits at once; what a route does beyond the
// socket (a relayed call, a discovery) has an overall bound of its own, so
// the longest of those bounds the wait. Threads may still be ending after
// that, touching nothing but the pool's shared bookkeeping.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(DesktopServer& server);
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to an idle thread, or starts one; raises when the
  // socket cannot be set up or no thread can be started. Past the cap on
  // connections that have not sent a byte yet, the oldest of those closes.
  void serve(asio::ip::tcp::socket socket);

  // Runs `work` on a thread of its own whose end the pool's destruction
  // waits for, like a connection's; raises when no thread can be started.
  void run_detached(std::function<void()> work);

 private:
  struct Pool;
  struct Handed;
  static void work(const std::shared_ptr<Pool>& pool, DesktopServer& server, Handed handed);

  DesktopServer& server_;
  // Shared with the threads: they take from and report to it until they end.
  std::shared_ptr<Pool> pool_;
};
