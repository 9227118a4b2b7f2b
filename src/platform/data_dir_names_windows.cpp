#include "platform/data_dir_names_windows.hpp"

#include <windows.h>

#include "common/ascii.hpp"
#include "platform/crypto.hpp"
#include "platform/windows_text.hpp"

namespace platform::windows {

std::wstring data_dir_object_name(std::wstring_view kind, const std::filesystem::path& data_dir) {
  // The system's names ignore case: C:\Data and c:\data are one folder.
  std::wstring path = data_dir.native();
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  Sha256 hash;
  hash.update(narrow(path));
  std::wstring name = L"Local\\TavixLANControl.";
  name += kind;
  name += L'.';
  for (char digit : hex_text(hash.finish())) name += static_cast<wchar_t>(digit);
  return name;
}

}  // namespace platform::windows
