#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/desktop_server.hpp"
#include "platform/socket.hpp"

// A request whose head an event loop has read, on its way to a worker.
struct Handoff {
  platform::SocketHandle socket;
  wire::RequestHead head;
  std::string received;  // bytes that came after the head
  InFlight in_flight;
};

// The workers that answer requests which may read a body or wait on a
// device or the cloud. Threads start on demand and end after a short idle
// while. Two lanes with caps of their own: requests that may wait minutes
// (devices, the cloud, updates), or for a body still on its way, can never
// take the threads that the quick ones need.
//
// The lifetime rule: the pool's destruction closes what still waits for a
// worker, interrupts every connection a worker serves and returns only once
// no worker uses the server or a socket any more. Interrupted sockets end
// their waits at once; what a route does beyond the socket (a relayed call,
// a discovery) has an overall bound of its own, so the longest of those
// bounds the wait. Threads may still be ending after that, touching nothing
// but the pool's shared bookkeeping.
class WorkerPool {
 public:
  enum class Lane { Quick, Waiting };

  WorkerPool(DesktopServer& server, std::size_t cores);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Never blocks: the request waits in its lane's queue when every worker
  // of the lane is busy. When no thread can be started, it just closes.
  void submit(Lane lane, Handoff handoff);

  // Runs `work` on a thread of its own whose end the pool's destruction
  // waits for, like a request's; raises when no thread can be started.
  void run_detached(std::function<void()> work);

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared, DesktopServer& server);
  static void serve(Shared& shared, DesktopServer& server, Handoff handoff);

  DesktopServer& server_;
  std::shared_ptr<Shared> shared_;
};
