// Where the data directory lies when none is named, and the one-time move
// of a folder that an older version kept under ~/.local/share while
// XDG_DATA_HOME names another place.
#include <system_error>

#include "common/constants.hpp"
#include "launcher/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace {

// XDG_DATA_HOME counts only as an absolute path, as the base directory
// rules say; a relative one is ignored.
std::optional<fs::path> xdg_data_home() {
  auto value = platform::env("XDG_DATA_HOME");
  if (!value) return std::nullopt;
  fs::path path = platform::utf8_path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path old_default_data_dir() {
  return platform::home_dir() / ".local" / "share" / APP_NAME;
}

}  // namespace

fs::path default_data_dir() {
  fs::path base = platform::utf8_path(platform::env("LOCALAPPDATA").value_or(""));
  if (base.empty()) base = xdg_data_home().value_or(platform::home_dir() / ".local" / "share");
  return base / APP_NAME;
}

fs::path settled_default_data_dir() {
  fs::path wanted = default_data_dir();
  fs::path old = old_default_data_dir();
  std::error_code ec;
  if (platform::env("LOCALAPPDATA") || wanted == old || !fs::is_directory(old, ec) ||
      fs::exists(wanted, ec) || ec) {
    return wanted;
  }
  // A host of an older version may still serve the old folder: it stays in
  // use until that host has ended.
  std::unique_ptr<platform::InstanceLock> lock;
  try {
    lock = platform::InstanceLock::try_take(platform::resolve(old));
  } catch (const std::exception&) {
  }
  if (!lock) return old;
  // One rename: the folder is wholly at one place or the other. Another
  // file system refuses it, and the old folder stays in use.
  fs::create_directories(wanted.parent_path(), ec);
  if (!ec) fs::rename(old, wanted, ec);
  return ec ? old : wanted;
}
