/*
 * Holds the JSON helpers for reading fields whose names vary: first_set_field tries the names in
 * order and uses empty_field to pass over values that count as not set.
 */
#include "lan/json_fields.hpp"

std::optional<Json> strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return try_parse_json(text);
}

bool empty_field(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

Json first_set_field(const Json& object, std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    // An empty value does not end the search: {"device_id": "", "deviceId": "x"} gives "x".
    auto it = object.find(field);
    if (it != object.end() && !empty_field(*it)) return *it;
  }
  return nullptr;
}
