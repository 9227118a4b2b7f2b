#include "platform/data_dir_names_windows.hpp"

#include <windows.h>

#include "platform/crypto.hpp"
#include "platform/windows_text.hpp"

namespace platform::windows {

std::wstring data_dir_object_name(std::wstring_view kind, const std::filesystem::path& data_dir) {
  // The system's names ignore case: C:\Data and c:\data are one folder.
  std::wstring path = data_dir.native();
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  Sha256 hash;
  hash.update(narrow(path));
  static constexpr char HEX[] = "0123456789abcdef";
  std::wstring name = L"Local\\TavixLANControl.";
  name += kind;
  name += L'.';
  for (unsigned char byte : hash.finish()) {
    name += static_cast<wchar_t>(HEX[byte >> 4]);
    name += static_cast<wchar_t>(HEX[byte & 0x0F]);
  }
  return name;
}

}  // namespace platform::windows
