#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/environment.hpp"

// Sockets as the system knows them: waits, shutdown, the listening
// socket's options and the descriptors they cost.
namespace platform {

// A connected socket as the system knows it (a descriptor, or a SOCKET).
using SocketHandle = std::uintptr_t;
enum class SocketWait { Readable, Writable };
// Waits until the socket can be read (or written) without blocking, or has
// failed or been closed by its peer: true; false when `limit` passed first.
// Costs no descriptor. Raises NetworkError when the system refuses to wait.
bool wait_socket(SocketHandle socket, SocketWait wanted, std::chrono::milliseconds limit);

// Shuts a connected socket down both ways from any thread; it stays open.
// On POSIX this ends a wait_socket() on it at once.
void interrupt_socket(SocketHandle socket);
// Windows' socket wait does not end when another thread shuts the socket
// down, so waits that may be interrupted look for it this often there.
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_INTERVAL =
    IS_WINDOWS ? std::chrono::milliseconds(200) : std::chrono::milliseconds::max();

// Before its bind. No other socket of any local process may bind the
// listening socket's port and take its traffic, yet a restart must get the
// port back over the connections its previous run left in TIME_WAIT. POSIX:
// address reuse, which still refuses a bind while any socket listens on the
// port. Windows: the port held exclusively, which otherwise a socket asking
// for reuse could share. Linux also hands a connection over only once its
// first bytes are there (a silent one after about a second). Raises
// NetworkError when the system refuses.
void prepare_listening_socket(SocketHandle socket);

// How long a port held by the previous run's closing connections may still
// refuse the bind: Windows, with the port held exclusively, frees it a little
// after the process ended; elsewhere address reuse lets the bind pass at once.
inline constexpr std::chrono::milliseconds OWN_PORT_RELEASE_WAIT{IS_WINDOWS ? 3000 : 0};

// How many descriptors the process may hold now (the soft limit); nullopt
// where sockets count against no such limit (Windows).
std::optional<std::size_t> descriptor_limit();

// One descriptor held back for the moment every other one is in use, so that
// a waiting connection can still be accepted and closed instead of waiting
// for ever. Nothing on Windows, where no such limit exists.
class DescriptorReserve {
 public:
  DescriptorReserve();
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;
  // Frees the held descriptor for one use; false when none was held.
  bool release();
  // Holds one again when the system grants it.
  void restore();

 private:
  long held_ = -1;
};

// A listening or accepted socket that no started program inherits (by
// default a Windows socket handle is inheritable). Raises NetworkError.
void no_inherit(SocketHandle socket);

}  // namespace platform
