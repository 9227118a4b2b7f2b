// Device IDs in answers and stored values.
#include <string>

#include "fuzz_check.hpp"
#include "lan/device_id.hpp"
#include "lan/json_fields.hpp"

namespace {

// The empty string passes, so a reader may return it for input that holds no ID. Any other ID
// needs one of the two prefixes and no letter from a to z; what follows the prefix is not checked.
bool canonical(const std::string& id) {
  if (id.empty()) return true;
  for (char c : id) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return id.starts_with("KPTW4-") || id.starts_with("RS-QVWT4-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string id = device_identity(raw);
  require(canonical(id), "device_identity gave a non-canonical ID");
  if (auto parsed = strict_json(raw)) {
    if (parsed->is_object()) require(canonical(device_identity_of(*parsed)), "device_identity_of");
    std::string from_value = canonical_device_id(*parsed);
    require(canonical(from_value), "canonical_device_id");
    if (!from_value.empty()) {
      // Feeding the result back in must give the same text.
      require(canonical_device_id(Json(from_value)) == from_value, "canonical ID not stable");
    }
    // The result is dropped: this call fails the run just by crashing or throwing.
    empty_field(*parsed);
  }
  return 0;
}
