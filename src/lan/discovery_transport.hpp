#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lan/discovery_packet.hpp"

// What the discovery needs from the network: send the probe, receive the
// answers. Kept behind an interface so the discovery can run over a fake.
namespace discovery {

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends to `port` of one IPv4 address. Failures are dropped: one
  // unreachable target must not keep the probe from the others.
  virtual void send(const std::string& address, std::uint16_t port, std::string_view bytes) = 0;
  // Waits up to `wait` for one datagram of at most MAX_DATAGRAM bytes.
  // Nothing (time-out, receive error, or a longer datagram) gives nullopt.
  virtual std::optional<Datagram> receive(std::chrono::milliseconds wait) = 0;
};

// An IPv4 UDP socket allowed to broadcast, bound to the wildcard address on
// a port the system chooses. NetworkError when it cannot be set up.
std::unique_ptr<Transport> open_udp_transport();

}  // namespace discovery
