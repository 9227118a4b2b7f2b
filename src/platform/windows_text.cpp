// Text at the Windows API boundary: UTF-16 there, UTF-8 everywhere else.
#include "platform/windows_text.hpp"

namespace platform {

namespace windows {

// The API runs twice, first without a buffer to learn the length, then to fill a string of that
// size. The explicit length means the text needs no terminating NUL, and none is counted in the
// result.
std::wstring wide(std::string_view text) {
  // The API treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Measured first, as in wide(), because lengths differ: "é" is one UTF-16 unit but two bytes.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  // WinHTTP's codes (12000 to 12199) have their texts in its own module.
  HMODULE winhttp = error >= 12000 && error < 12200 ? ::GetModuleHandleW(L"winhttp.dll") : nullptr;
  // Without a loaded winhttp.dll, its codes are looked up in the system's table too.
  DWORD source = winhttp ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       winhttp, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : "";
  // FORMAT_MESSAGE_ALLOCATE_BUFFER leaves the buffer to the caller, to be released with LocalFree.
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace windows

}  // namespace platform
