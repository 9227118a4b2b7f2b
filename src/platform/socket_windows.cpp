// Sockets on Windows (Winsock).
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "common/errors.hpp"
#include "platform/socket.hpp"
#include "platform/windows_text.hpp"

namespace platform {

using windows::system_message;

// Polls a single socket, so the result is 1 when it is ready and 0 when the limit passes; only a
// failed poll throws.
bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = wanted == SocketWait::Readable ? POLLRDNORM : POLLWRNORM;
  // WSAPoll takes a negative timeout as "wait forever", so a limit of -5 ms becomes 0, an
  // immediate check; one above INT_MAX is cut to it.
  auto wait = std::clamp<long long>(limit.count(), 0, INT_MAX);
  int ready = ::WSAPoll(&entry, 1, static_cast<INT>(wait));
  if (ready == SOCKET_ERROR)
    throw NetworkError(system_message(static_cast<DWORD>(::WSAGetLastError())));
  // An error or hang-up counts as ready: the read or write that follows reports it.
  return ready > 0;
}

// Ends both directions but leaves the handle open: closing it remains the owner's task.
void interrupt_socket(SocketHandle socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

std::optional<std::size_t> descriptor_limit() {
  return std::nullopt;
}

DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
// Nothing is held back here, so there is no descriptor to give up and restore() has nothing to
// take again.
bool DescriptorReserve::release() {
  return false;
}
void DescriptorReserve::restore() {}

// Call before bind: set later, the option cannot stop another socket from sharing the port through
// SO_REUSEADDR.
void prepare_listening_socket(SocketHandle socket) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR) {
    throw NetworkError("SO_EXCLUSIVEADDRUSE: " +
                       system_message(static_cast<DWORD>(::WSAGetLastError())));
  }
}

// A child process that inherited the handle would keep the connection or port open after this
// process closes its own.
void no_inherit(SocketHandle socket) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    throw NetworkError("cannot keep the socket from started programs: " +
                       system_message(::GetLastError()));
  }
}

}  // namespace platform
