// The parts of paths and files that read the same on every system.
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace platform {

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
