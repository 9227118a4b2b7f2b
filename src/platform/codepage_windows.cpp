// Code pages through the system's own tables.
#include <windows.h>

#include "platform/codepage.hpp"
#include "platform/windows_text.hpp"

namespace platform {

using windows::narrow;

std::optional<std::string> decode_gbk(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  constexpr UINT GBK = 936;
  int size = ::MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(),
                                   static_cast<int>(bytes.size()), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(GBK, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        text.data(), size);
  return narrow(text);
}

std::string decode_code_page(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return {};
  // Without MB_ERR_INVALID_CHARS the system puts its replacement in place
  // of what the page cannot read.
  int size =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        size);
  return narrow(text);
}

unsigned oem_code_page() {
  return ::GetOEMCP();
}

}  // namespace platform
