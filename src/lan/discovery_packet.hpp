#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

// The discovery wire format: the probe the host broadcasts and the answer a
// device sends back from its own address.
namespace discovery {

inline constexpr std::string_view PROBE = "TAVIX_DISCOVER_V1";
inline constexpr std::string_view PROTOCOL = "tavix-discovery-v1";
// The only port a device may name for its HTTP endpoints.
inline constexpr int DEVICE_HTTP_PORT = 80;

struct Datagram {
  std::string sender;  // dotted-decimal IPv4 address
  std::string bytes;
};

// A device record: its ID and the address at which it answered.
Json device_record(const std::string& device_id, const std::string& address);

// The device record an answer stands for, or nullopt when the answer fails
// any of the tests a device's answer must pass.
std::optional<Json> device_from_answer(const Datagram& datagram);

}  // namespace discovery
