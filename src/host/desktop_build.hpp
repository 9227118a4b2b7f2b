#pragma once

// The version of the console bundled with this build.
inline constexpr const char* FRONTEND_VERSION = "1.2.166";
