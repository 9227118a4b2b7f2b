#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/reply.hpp"

// The device relay: one call of the console to an allow-listed endpoint of a
// device at a private address, its answer passed back as it came.

// Device endpoints the console may reach through the relay (besides
// /api/power, which the relay accepts too).
inline constexpr std::array<std::string_view, 12> ALLOWED{
    "/api/brightness",      "/api/capabilities", "/api/clear_images", "/api/config",
    "/api/delete_image",    "/api/display",      "/api/find",         "/api/time",
    "/api/transfer_status", "/api/v3",           "/status",           "/upload",
};

struct DeviceTarget {
  std::string address;  // canonical private IPv4 address
  std::string target;   // path and query to send, fragment dropped
};

// The console's `ip` and `path` values as a target, or nullopt when the
// address is not private or the path is no plain path to an allowed endpoint.
std::optional<DeviceTarget> device_target(std::string_view ip, const std::string& path);

// Sends the call (GET and the like wait 4 s per step, POST 110 s) and gives
// the device's status, body and type ("text/plain" when it names none). A
// successful answer larger than MAX_LAN_BODY raises BadInput; an error
// answer is cut to 8 KiB.
Reply relay_to_device(const DeviceTarget& device, const std::string& method,
                      const std::string& content_type, std::optional<std::string> body);
