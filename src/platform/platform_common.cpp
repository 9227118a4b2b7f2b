// The parts of the platform layer that read the same on every system.
#include <atomic>

#include "common/errors.hpp"
#include "platform/platform.hpp"
#include "platform/temp_sibling.hpp"

namespace platform {

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path temp_sibling(const fs::path& path) {
  // A name of its own for every write: writers of the same file (two
  // instances, two update checks) never share or truncate one sibling.
  static std::atomic<unsigned long> next_sibling{0};
  fs::path sibling = path;
  sibling += "." + std::to_string(process_id()) + "." + std::to_string(next_sibling++) + ".tmp";
  return sibling;
}

}  // namespace platform
