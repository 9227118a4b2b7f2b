/*
 * Makes the socket calls through Winsock and maps each outcome to an IoStatus, reading
 * WSAGetLastError right after the failed call, before another can overwrite it. There is no retry
 * loop. An accepted socket gets its settings in separate steps before it is handed out.
 */
#include <windows.h>
#include <winsock2.h>

#include <climits>

#include "platform/socket_io.hpp"

namespace platform {

namespace {

// Winsock takes lengths as int: a size of 3,000,000,000 goes in as 2,147,483,647 instead of
// turning negative, and the returned count tells the caller how far it got.
int clamp_size(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

IoResult receive_some(SocketHandle socket, char* buffer, std::size_t max) {
  int n = ::recv(static_cast<SOCKET>(socket), buffer, clamp_size(max), 0);
  if (n > 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
  if (n == 0) return {IoStatus::Closed, 0};
  return {::WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::WouldBlock : IoStatus::Failed, 0};
}

IoResult send_some(SocketHandle socket, const char* bytes, std::size_t size, bool) {
  int n = ::send(static_cast<SOCKET>(socket), bytes, clamp_size(size), 0);
  if (n >= 0) return {IoStatus::Done, static_cast<std::size_t>(n)};
  return {::WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::WouldBlock : IoStatus::Failed, 0};
}

Accepted accept_connection(SocketHandle listener) {
  SOCKET socket = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return {IoStatus::WouldBlock, 0, false};
    return {IoStatus::Failed, 0, error == WSAEMFILE || error == WSAENOBUFS};
  }
  u_long on = 1;
  // If either setting fails, the connection is closed and reads as WouldBlock: that one connection
  // is lost, but the listener does not count as failed.
  if (::ioctlsocket(socket, FIONBIO, &on) != 0 ||
      !::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    ::closesocket(socket);
    return {IoStatus::WouldBlock, 0, false};
  }
  return {IoStatus::Done, static_cast<SocketHandle>(socket), false};
}

void send_without_delay(SocketHandle socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void send_full_packets(SocketHandle) {}

void shutdown_sending(SocketHandle socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

void close_socket(SocketHandle socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace platform
