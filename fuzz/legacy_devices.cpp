// The device list files older installations left behind.
#include <set>
#include <string>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "lan/device_id.hpp"
#include "lan/legacy_import.hpp"
#include "lan/private_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json records = legacy_devices_of(text);
  // The importer must cap its list at 100 records, however long the file is.
  require(records.is_array() && records.size() <= 100, "record list");
  std::set<std::string> ids;
  for (const auto& record : records) {
    const auto& id = record["device_id"].get_ref<const std::string&>();
    require(canonical_device_id(Json(id)) == id, "legacy ID not canonical");
    // insert reports false for an ID already in the set. The check above has shown the ID to be
    // canonical, so two spellings of one device cannot pass as different.
    require(ids.insert(id).second, "repeated legacy device");
    const auto& address = record["local_ip"].get_ref<const std::string&>();
    // A record may lack an address, but one that is present must be private.
    require(address.empty() || private_ip(std::string_view(address)), "legacy address");
    require(valid_utf8(record["name"].get_ref<const std::string&>()), "legacy name not UTF-8");
    // Dumping must not throw: the records go out in replies.
    json_line(record);
  }
  return 0;
}
