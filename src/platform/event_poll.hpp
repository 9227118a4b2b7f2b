#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "platform/socket.hpp"

// Readiness of many sockets at once, for one event loop: epoll on Linux,
// WSAPoll on Windows. Level-triggered: a socket that stays readable is
// reported again on the next wait.
namespace platform {

enum class Interest { Read, Write };

struct PollEvent {
  void* tag = nullptr;
  bool readable = false;  // also set on errors and hang-ups, so a read sees them
  bool writable = false;
};

class EventPoll {
 public:
  // Whether several polls may watch one listening socket, each woken for
  // some of its connections. Where not, one loop serves them all.
  static const bool shares_listener;

  // Raises NetworkError when the system refuses one.
  EventPoll();
  ~EventPoll();
  EventPoll(const EventPoll&) = delete;
  EventPoll& operator=(const EventPoll&) = delete;

  // A listening socket: woken for waiting connections, together with other
  // polls on the same socket only where shares_listener.
  void watch_listener(SocketHandle socket, void* tag);
  // Raise NetworkError when the system refuses.
  void watch(SocketHandle socket, void* tag, Interest interest);
  void change(SocketHandle socket, void* tag, Interest interest);
  // Before a socket goes to another thread while it stays open; a closed
  // socket leaves by itself.
  void forget(SocketHandle socket);
  // Just before a watched socket closes (Linux drops a closed socket from
  // its polls by itself, Windows needs telling).
  void before_close(SocketHandle socket);

  // Fills `events` with what became ready within `limit`; returns how many.
  std::size_t wait(std::span<PollEvent> events, std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
