/*
 * Wraps one epoll descriptor. The caller's tag travels in the kernel's event data and comes back
 * from wait, so no table of sockets is kept here. Adding and changing go through control, which
 * turns a refusal into NetworkError, while forget ignores the result. wait reuses one buffer, so
 * only one thread at a time may wait on a poll.
 */
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "platform/event_poll.hpp"

namespace platform {

namespace {

std::uint32_t mask_for(Interest interest) {
  return interest == Interest::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
}

// Reads errno, so it must follow the failed call directly.
[[noreturn]] void refused(const char* what) {
  throw NetworkError(std::string(what) + ": " + std::strerror(errno));
}

void control(int poll, int operation, SocketHandle socket, void* tag, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  if (::epoll_ctl(poll, operation, static_cast<int>(socket), &event) != 0) refused("epoll_ctl");
}

}  // namespace

const bool EventPoll::shares_listener = true;

struct EventPoll::State {
  int fd = -1;
  std::vector<epoll_event> ready;
};

EventPoll::EventPoll() : state_(std::make_unique<State>()) {
  state_->fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state_->fd < 0) refused("epoll_create1");
}

EventPoll::~EventPoll() {
  ::close(state_->fd);
}

void EventPoll::watch_listener(SocketHandle socket, void* tag) {
  // Exclusive: a new connection wakes one of the loops, not all of them.
  control(state_->fd, EPOLL_CTL_ADD, socket, tag, EPOLLIN | EPOLLEXCLUSIVE);
}

void EventPoll::watch(SocketHandle socket, void* tag, Interest interest) {
  control(state_->fd, EPOLL_CTL_ADD, socket, tag, mask_for(interest));
}

void EventPoll::change(SocketHandle socket, void* tag, Interest interest) {
  // Replaces the tag as well as the mask; a socket that was never added is refused.
  control(state_->fd, EPOLL_CTL_MOD, socket, tag, mask_for(interest));
}

void EventPoll::forget(SocketHandle socket) {
  epoll_event unused{};
  ::epoll_ctl(state_->fd, EPOLL_CTL_DEL, static_cast<int>(socket), &unused);
}

void EventPoll::before_close(SocketHandle) {}

std::size_t EventPoll::wait(std::span<PollEvent> events, std::chrono::milliseconds limit) {
  // epoll_wait refuses a count of zero, so an empty `events` ends in NetworkError.
  state_->ready.resize(events.size());
  int n = ::epoll_wait(state_->fd, state_->ready.data(), static_cast<int>(events.size()),
                       static_cast<int>(limit.count()));
  if (n < 0) {
    // A signal cut the wait short, which looks to the caller like a timeout.
    if (errno == EINTR) return 0;
    refused("epoll_wait");
  }
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = state_->ready[static_cast<std::size_t>(i)];
    // Epoll reports hang-ups and errors unasked, and they set both flags, so a loop waiting only
    // to write still wakes with writable set.
    events[static_cast<std::size_t>(i)] = {
        e.data.ptr, (e.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
        (e.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0};
  }
  return static_cast<std::size_t>(n);
}

}  // namespace platform
