/*
 * Turns a device's UDP answer into a device record, testing the sender first and the content after
 * it, and giving nullopt at the first test that fails.
 */
#include "lan/discovery_packet.hpp"

#include "common/utf8.hpp"
#include "lan/device_id.hpp"
#include "lan/json_fields.hpp"
#include "lan/private_address.hpp"

namespace discovery {

Json device_record(const std::string& device_id, const std::string& address) {
  return Json{{"device_id", device_id}, {"local_ip", address}};
}

std::optional<Json> device_from_answer(const Datagram& datagram) {
  auto sender = private_ip(std::string_view(datagram.sender));
  if (!sender) return std::nullopt;
  if (!valid_utf8(datagram.bytes)) return std::nullopt;
  auto parsed = strict_json(datagram.bytes);
  if (!parsed) return std::nullopt;
  const Json& answer = *parsed;
  if (!answer.is_object()) return std::nullopt;
  auto protocol = answer.find("protocol");
  if (protocol == answer.end() || !protocol->is_string() ||
      protocol->get_ref<const std::string&>() != PROTOCOL)
    return std::nullopt;
  // The port may be left out, but when given it must be a number equal to 80; the string "80" is
  // refused.
  auto port = answer.find("http_port");
  if (port != answer.end() && !(port->is_number() && *port == DEVICE_HTTP_PORT))
    return std::nullopt;
  std::string device_id = device_identity_of(answer);
  if (device_id.empty()) return std::nullopt;
  // The address comes from the datagram's sender, so an address named inside the answer has no
  // effect.
  return device_record(device_id, *sender);
}

}  // namespace discovery
