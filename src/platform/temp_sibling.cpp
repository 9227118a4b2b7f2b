// Temporary siblings of atomic writes, and the ones a crashed run left.
#include "platform/temp_sibling.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace platform {

fs::path temp_sibling(const fs::path& path) {
  // A name of its own for every write: writers of the same file (two
  // instances, two update checks) never share or truncate one sibling.
  static std::atomic<unsigned long> next_sibling{0};
  fs::path sibling = path;
  sibling += "." + std::to_string(process_id()) + "." + std::to_string(next_sibling++) + ".tmp";
  return sibling;
}

namespace {

// Digits only: no sign, no blank, nothing after them, and within a long.
std::optional<long> decimal(std::string_view text) {
  auto value = parse_digits(text);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
    return std::nullopt;
  return static_cast<long>(*value);
}

}  // namespace

std::optional<long> temp_sibling_writer(const fs::path& sibling) {
  std::string name = utf8_text(sibling.filename());
  std::string_view rest = name;
  if (!rest.ends_with(".tmp")) return std::nullopt;
  rest.remove_suffix(4);
  std::size_t counter_dot = rest.rfind('.');
  if (counter_dot == std::string_view::npos || !decimal(rest.substr(counter_dot + 1)))
    return std::nullopt;
  rest = rest.substr(0, counter_dot);
  std::size_t pid_dot = rest.rfind('.');
  // A name of its own must come before the process ID.
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  return decimal(rest.substr(pid_dot + 1));
}

bool stale_temp_sibling(const fs::path& file) {
  auto writer = temp_sibling_writer(file);
  return writer && (*writer == process_id() || !process_running(*writer));
}

void remove_files(const fs::path& folder, const std::function<bool(const fs::path&)>& stale) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code ignored;
    if (!entries->is_regular_file(ignored) || entries->is_symlink(ignored)) continue;
    if (stale(entries->path())) fs::remove(entries->path(), ignored);
  }
}

}  // namespace platform
