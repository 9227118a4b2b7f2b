// What a killed run left in the data directory, removed by the start that
// now holds it: temporary siblings of atomic writes (full copies of the
// login's cookies among them). The updater tidies its own folders.
#include "launcher/desktop.hpp"
#include "platform/temp_sibling.hpp"

void remove_leftovers(const std::filesystem::path& data_dir) {
  platform::remove_files(data_dir, platform::stale_temp_sibling);
}
