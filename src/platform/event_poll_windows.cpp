/*
 * Keeps the watched sockets in its own memory, since WSAPoll takes the whole set at each call.
 * `sockets` and `tags` are parallel arrays, and `index` gives a socket's place in both; adding and
 * removing must keep the three in step. wait polls the array and copies out the entries that have
 * events. Nothing here locks, so calls on one poll must not overlap.
 */
#include <winsock2.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/errors.hpp"
#include "platform/event_poll.hpp"

namespace platform {

namespace {

SHORT mask_for(Interest interest) {
  return interest == Interest::Read ? POLLRDNORM : POLLWRNORM;
}

}  // namespace

// WSAPoll sets belong to one thread's wait; one loop serves the listener.
const bool EventPoll::shares_listener = false;

struct EventPoll::State {
  std::vector<WSAPOLLFD> sockets;
  std::vector<void*> tags;
  std::unordered_map<SOCKET, std::size_t> index;
  std::size_t next = 0;  // where the next wait starts reporting, so no socket waits behind others
};

EventPoll::EventPoll() : state_(std::make_unique<State>()) {}

EventPoll::~EventPoll() = default;

void EventPoll::watch_listener(SocketHandle socket, void* tag) {
  watch(socket, tag, Interest::Read);
}

void EventPoll::watch(SocketHandle socket, void* tag, Interest interest) {
  SOCKET s = static_cast<SOCKET>(socket);
  // A second entry for one socket would leave `index` knowing only the newer.
  if (state_->index.count(s)) {
    change(socket, tag, interest);
    return;
  }
  state_->index[s] = state_->sockets.size();
  state_->sockets.push_back({s, mask_for(interest), 0});
  state_->tags.push_back(tag);
}

void EventPoll::change(SocketHandle socket, void* tag, Interest interest) {
  auto it = state_->index.find(static_cast<SOCKET>(socket));
  if (it == state_->index.end()) return watch(socket, tag, interest);
  state_->sockets[it->second].events = mask_for(interest);
  state_->tags[it->second] = tag;
}

void EventPoll::forget(SocketHandle socket) {
  auto it = state_->index.find(static_cast<SOCKET>(socket));
  if (it == state_->index.end()) return;
  std::size_t at = it->second;
  std::size_t last = state_->sockets.size() - 1;
  state_->index.erase(it);
  // The last entry fills the gap: forgetting A in A, B, C moves C to place 0, and its index
  // follows.
  if (at != last) {
    state_->sockets[at] = state_->sockets[last];
    state_->tags[at] = state_->tags[last];
    state_->index[state_->sockets[at].fd] = at;
  }
  state_->sockets.pop_back();
  state_->tags.pop_back();
}

void EventPoll::before_close(SocketHandle socket) {
  // A closed socket left in the set would come back as POLLNVAL.
  forget(socket);
}

std::size_t EventPoll::wait(std::span<PollEvent> events, std::chrono::milliseconds limit) {
  // WSAPoll fails on an empty set, so the limit is slept out instead.
  if (state_->sockets.empty()) {
    ::Sleep(static_cast<DWORD>(limit.count()));
    return 0;
  }
  for (auto& entry : state_->sockets) entry.revents = 0;
  int n = ::WSAPoll(state_->sockets.data(), static_cast<ULONG>(state_->sockets.size()),
                    static_cast<INT>(limit.count()));
  if (n == SOCKET_ERROR)
    throw NetworkError("WSAPoll failed: " + std::to_string(::WSAGetLastError()));
  std::size_t count = 0;
  const std::size_t size = state_->sockets.size();
  // The set may have shrunk since the last wait: `next` 4 with 3 sockets starts at 1. The early
  // return above keeps `size` from being zero.
  state_->next %= size;
  // From 2 with 3 sockets the order is 2, 0, 1. Ready sockets that do not fit into `events` are
  // left for a later wait.
  for (std::size_t k = 0; k < size && count < events.size(); ++k) {
    std::size_t i = (state_->next + k) % size;
    SHORT r = state_->sockets[i].revents;
    if (r == 0) continue;
    events[count++] = {state_->tags[i], (r & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0,
                       (r & (POLLWRNORM | POLLHUP | POLLERR | POLLNVAL)) != 0};
  }
  state_->next += 1;
  return count;
}

}  // namespace platform
