#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// Private IPv4 addresses: the rule every device address must pass, and the
// computer's own addresses on such networks.

// Canonical dotted-decimal text of a private IPv4 address (10/8, 172.16/12,
// 192.168/16, last octet neither 0 nor 255), or nullopt. Text must be strict
// dotted decimal without leading zeros.
std::optional<std::string> private_ip(std::string_view value);
// The same for a stored JSON value: text, or a whole number read as the
// address's 32-bit value. Anything else gives nullopt.
std::optional<std::string> private_ip(const Json& value);

// The private addresses among those resolved for the computer's own name, in
// resolver order, without repeats, at most four.
std::vector<std::string> own_private_addresses(const std::vector<std::string>& resolved);
// own_private_addresses of the host name's IPv4 addresses. NetworkError when
// the name cannot be resolved.
std::vector<std::string> networks();
