// The discovery answer reader: any datagram from any sender.
#include <string>

#include "fuzz_check.hpp"
#include "lan/discovery_packet.hpp"
#include "lan/private_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  discovery::Datagram datagram;
  // The sender takes at most 24 bytes, and whatever remains becomes the datagram's content.
  datagram.sender = input.ConsumeRandomLengthString(24);
  datagram.bytes = input.ConsumeRemainingBytesAsString();
  auto record = discovery::device_from_answer(datagram);
  if (record) {
    // With exactly two keys, and both read below, a record can carry no extra field. A value that
    // is not a string makes get_ref throw, which also ends the run.
    require(record->size() == 2, "a record has two keys");
    const auto& address = (*record)["local_ip"].get_ref<const std::string&>();
    require(private_ip(std::string_view(address)).has_value(), "record address not private");
    require(!(*record)["device_id"].get_ref<const std::string&>().empty(), "record without ID");
  }
  return 0;
}
