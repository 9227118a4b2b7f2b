#pragma once
// Windows only: the conversions at the Windows API boundary, shared by the
// platform layer and the WinHTTP client.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::windows {

// UTF-8 to UTF-16 and back.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for an error code (WinHTTP's own codes included).
std::string system_message(DWORD error);

}  // namespace platform::windows
