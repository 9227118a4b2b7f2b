#pragma once
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// Address and identity rules shared by discovery, the device relay and the
// legacy import.

// Device endpoints the console may reach through the relay (besides
// /api/power, which the relay accepts too).
inline constexpr std::array<std::string_view, 12> ALLOWED{
    "/api/brightness",      "/api/capabilities", "/api/clear_images", "/api/config",
    "/api/delete_image",    "/api/display",      "/api/find",         "/api/time",
    "/api/transfer_status", "/api/v3",           "/status",           "/upload",
};

// Canonical dotted-decimal text of a private IPv4 address (10/8, 172.16/12,
// 192.168/16, last octet neither 0 nor 255), or nullopt. Text must be strict
// dotted decimal without leading zeros.
std::optional<std::string> private_ip(std::string_view value);
// The same for a stored JSON value: text, or a whole number read as the
// address's 32-bit value. Anything else gives nullopt.
std::optional<std::string> private_ip(const Json& value);

// The JSON notion of "not set" used by every field lookup of device answers
// and stored lists: null, false, zero, "", [] and {}.
bool empty_field(const Json& value);

// Strict JSON: one value with only JSON white space around it; a leading
// byte-order mark or any other text gives nullopt.
std::optional<Json> strict_json(std::string_view text);

// The first of `fields` whose value is not empty (see empty_field), or null.
Json first_set_field(const Json& object, std::initializer_list<const char*> fields);

// A JSON value that is text holding a device ID in full (letters in either
// case), in upper case; "" for every other value.
std::string canonical_device_id(const Json& value);

// The device ID of an answer's decoded text in upper case, or "".
std::string device_identity(std::string_view raw);
// The device ID of an already parsed JSON object (first non-empty of
// device_id, deviceId, device, dev), or "".
std::string device_identity_of(const Json& object);

// The private addresses among those resolved for the computer's own name, in
// resolver order, without repeats, at most four.
std::vector<std::string> own_private_addresses(const std::vector<std::string>& resolved);
// own_private_addresses of the host name's IPv4 addresses. NetworkError when
// the name cannot be resolved.
std::vector<std::string> networks();
