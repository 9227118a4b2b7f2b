/*
 * Converts script text in a single pass whose result stays the same when converted again.
 */
#include "updater/updater_internal.hpp"

namespace desktop_updater::internal {

std::string script_file_bytes(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  std::string out(bom);
  out.reserve(text.size() + text.size() / 16 + bom.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gains a CR: "a\r\nb\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace desktop_updater::internal
