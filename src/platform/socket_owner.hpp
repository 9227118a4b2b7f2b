#pragma once
#include <cstdint>

namespace platform {

// Whether the socket that a connection to 127.0.0.1:`port` reaches, the one
// listening there, belongs to the process `pid`. Any process may listen on
// a port that an ended host left behind, so the port alone proves nothing.
//
// The listeners bound to 127.0.0.1 itself are the ones that take such a
// connection; without one, those bound to every address. All of them must be
// the process's own (several may share a port). False when no socket
// listens there, when the process cannot be looked at (another user's), and
// on a system that cannot tell: the answer must never be a guess.
//
// Linux: the listeners' inodes in /proc/net/tcp and tcp6, looked for among
// the links in /proc/<pid>/fd. Windows: the owning process that the
// system's table of listening sockets names. Under Wine, whose table names
// no owners at all, any listener counts.
bool loopback_listener_owned_by(std::uint16_t port, long pid);

}  // namespace platform
