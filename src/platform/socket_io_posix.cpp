/*
 * Makes one system call per function and turns its result into an IoStatus, so callers need not
 * read errno. Receives, sends and accepts cut short by a signal are repeated on the spot. Nothing
 * here makes an existing socket non-blocking; accept_connection sets that only on those it hands
 * out.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_io.hpp"

namespace platform {

namespace {

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

IoResult receive_some(SocketHandle socket, char* buffer, std::size_t max) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, max, 0);
    if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    // A max of 0 would also end here, since recv then returns 0 too, so max must be above zero.
    if (n == 0) return {IoStatus::Closed, 0};
    if (errno == EINTR) continue;
    return {would_block(errno) ? IoStatus::WouldBlock : IoStatus::Failed, 0};
  }
}

IoResult send_some(SocketHandle socket, const char* bytes, std::size_t size, bool more) {
  // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which by default ends
  // the process; with it the send reads as Failed.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t n = ::send(static_cast<int>(socket), bytes, size, flags);
    if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    return {would_block(errno) ? IoStatus::WouldBlock : IoStatus::Failed, 0};
  }
}

Accepted accept_connection(SocketHandle listener) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return {IoStatus::Done, static_cast<SocketHandle>(fd), false};
    if (errno == EINTR) continue;
    // A connection that was reset while it waited is simply gone.
    if (would_block(errno) || errno == ECONNABORTED || errno == EPROTO)
      return {IoStatus::WouldBlock, 0, false};
    // EMFILE is the process's own limit, ENFILE the system-wide one.
    return {IoStatus::Failed, 0, errno == EMFILE || errno == ENFILE};
  }
}

void send_without_delay(SocketHandle socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void send_full_packets(SocketHandle socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void shutdown_sending(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void close_socket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

}  // namespace platform
