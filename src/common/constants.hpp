#pragma once
#include <chrono>
#include <cstddef>
#include <string_view>

// Product facts shared by every subsystem.
inline constexpr const char* APP_NAME = "Tavix LAN Control";
inline constexpr const char* APP_VERSION = "1.3.035";
inline constexpr const char* BUILD_ID = "web-sync-1.3.035";
inline constexpr const char* RELEASE_CHANNEL = "stable";

// Default limit of request bodies and the limit of cloud answers.
inline constexpr std::size_t MAX_BODY = 16 * 1024 * 1024;
// Limit of the device relay, in both directions.
inline constexpr std::size_t MAX_LAN_BODY = 3 * 1024 * 1024;

// The whole of one exchange with the cloud service, whatever its pace: a
// POST may carry an upload and wait long for its answer, anything else is
// a small call.
inline constexpr std::chrono::minutes CLOUD_POST_EXCHANGE_LIMIT{10};
inline constexpr std::chrono::seconds CLOUD_OTHER_EXCHANGE_LIMIT{60};
inline constexpr std::chrono::seconds cloud_exchange_limit(std::string_view method) {
  return method == "POST" ? CLOUD_POST_EXCHANGE_LIMIT : CLOUD_OTHER_EXCHANGE_LIMIT;
}
