// What a killed run left behind, removed by the start that now holds the
// data directory: temporary siblings of atomic writes (full copies of the
// login's cookies among them) and partial package downloads.
#include <system_error>

#include "common/constants.hpp"
#include "launcher/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/temp_sibling.hpp"
#include "updater/desktop_updater.hpp"

namespace fs = std::filesystem;

namespace {

bool writer_gone(long pid) {
  // Our own ID on a sibling can only come from an ended run: this one has
  // written nothing yet.
  return pid == platform::process_id() || !platform::process_running(pid);
}

// Plain files of the folder (no links, no subfolders) that `stale` picks.
template <typename Stale>
void remove_files(const fs::path& folder, Stale stale) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code ignored;
    if (!entries->is_regular_file(ignored) || entries->is_symlink(ignored)) continue;
    // Each removal may fail (a file still open on Windows): the next start tries again.
    if (stale(entries->path())) fs::remove(entries->path(), ignored);
  }
}

void remove_stale_temp_siblings(const fs::path& folder) {
  remove_files(folder, [](const fs::path& file) {
    auto writer = platform::temp_sibling_writer(file);
    return writer && writer_gone(*writer);
  });
}

}  // namespace

void remove_leftovers(const fs::path& data_dir) {
  remove_stale_temp_siblings(data_dir);
  try {
    fs::path update_folder = desktop_updater::_update_check_cache_path().parent_path();
    // The updater falls back to the shared temporary folder itself, which
    // is not ours to sweep.
    if (update_folder.filename() == platform::utf8_path(APP_NAME)) {
      remove_stale_temp_siblings(update_folder);
    }
  } catch (const std::exception&) {
  }
  try {
    // The package folder is the user's, not the data directory's: a host on
    // another data directory may be downloading. Windows refuses to remove
    // its open .part; elsewhere that download fails at its rename, as after
    // any broken download.
    fs::path packages = desktop_updater::_package_folder();
    remove_stale_temp_siblings(packages);
    remove_files(packages, [](const fs::path& file) { return file.extension() == ".part"; });
  } catch (const std::exception&) {
    // A package folder that cannot be made or is refused holds nothing of ours.
  }
}
