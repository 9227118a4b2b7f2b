#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"

// Device IDs, in answers of either form (JSON or text) and in stored values.

// A JSON value that is text holding a device ID in full (letters in either
// case), in upper case; "" for every other value.
std::string canonical_device_id(const Json& value);

// The device ID of an answer's decoded text in upper case, or "".
std::string device_identity(std::string_view raw);
// The device ID of an already parsed JSON object (first non-empty of
// device_id, deviceId, device, dev), or "".
std::string device_identity_of(const Json& object);
