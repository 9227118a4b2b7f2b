#pragma once
#include <cstddef>

// Product facts shared by every subsystem.
inline constexpr const char* APP_NAME = "Tavix LAN Control";
inline constexpr const char* APP_VERSION = "1.3.035";
inline constexpr const char* BUILD_ID = "web-sync-1.3.035";
inline constexpr const char* RELEASE_CHANNEL = "stable";

// Default limit of request bodies and the limit of cloud answers.
inline constexpr std::size_t MAX_BODY = 16777216;
// Limit of the device relay, in both directions.
inline constexpr std::size_t MAX_LAN_BODY = 3145728;
