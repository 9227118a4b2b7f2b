// Sockets on POSIX.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/errors.hpp"
#include "platform/socket.hpp"

namespace platform {

bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const short events = wanted == SocketWait::Readable ? POLLIN : POLLOUT;
  pollfd entry{static_cast<int>(socket), events, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw NetworkError(std::string("poll: ") + std::strerror(errno));
  }
}

void interrupt_socket(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void prepare_listening_socket(SocketHandle socket) {
  int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    throw NetworkError(std::string("SO_REUSEADDR: ") + std::strerror(errno));
#ifdef TCP_DEFER_ACCEPT
  // A connection is taken once its first bytes are there, so a request
  // costs the loop one wake-up and its first read has data. One that stays
  // silent still arrives after about a second, when the kernel's repeated
  // handshake reply is acknowledged, and its head time limit starts then.
  int defer_seconds = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
               sizeof defer_seconds);
#endif
}

std::optional<std::size_t> descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(files.rlim_cur);
}

DescriptorReserve::DescriptorReserve() {
  restore();
}

DescriptorReserve::~DescriptorReserve() {
  release();
}

bool DescriptorReserve::release() {
  if (held_ < 0) return false;
  ::close(static_cast<int>(held_));
  held_ = -1;
  return true;
}

void DescriptorReserve::restore() {
  if (held_ < 0) held_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void no_inherit(SocketHandle socket) {
  int fd = static_cast<int>(socket);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    throw NetworkError(std::string("cannot keep the socket from started programs: ") +
                       std::strerror(errno));
  }
}

}  // namespace platform
