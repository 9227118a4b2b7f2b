#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/socket.hpp"

// Non-blocking socket calls for the server's event loops: each returns at
// once, saying whether the socket took or gave bytes, would block, or is done.
namespace platform {

enum class IoStatus { Done, WouldBlock, Closed, Failed };

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t count = 0;  // bytes moved when Done
};

IoResult receive_some(SocketHandle socket, char* buffer, std::size_t max);
// `more`: further bytes follow at once (a file after its head), or the end
// of the stream does, so the system may hold these back to fill a packet
// with them. A close or shutdown_sending sends what was held back with the
// end of the stream, in the same packet.
IoResult send_some(SocketHandle socket, const char* bytes, std::size_t size, bool more = false);

struct Accepted {
  IoStatus status = IoStatus::Failed;  // Done, WouldBlock or Failed
  SocketHandle socket = 0;             // when Done: non-blocking, not inherited
  bool out_of_descriptors = false;     // when Failed
};
// Takes the next waiting connection of a non-blocking listening socket.
Accepted accept_connection(SocketHandle listener);

// Small writes go out at once instead of waiting for the peer's
// acknowledgement of earlier ones.
void send_without_delay(SocketHandle socket);

// For a reply that goes out in several writes (a head, then a file): until
// the stream ends, the system sends only full packets, so the last bytes
// and the end share one. Nothing where writes go out as they come.
void send_full_packets(SocketHandle socket);

// Ends the sending side; the socket stays open for reading.
void shutdown_sending(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace platform
