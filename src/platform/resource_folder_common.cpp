#include "common/errors.hpp"
#include "platform/files.hpp"
#include "platform/resource_folder.hpp"

namespace fs = std::filesystem;

namespace platform {

std::unique_ptr<FileForSending> ResourceFolder::open(const std::string& utf8_name) const {
  if (auto file = open_fast(utf8_name)) return file;
  // The general rule: the joined name resolved as a path, with its parts
  // that do not exist taken as written. A rooted name replaces the base, as
  // joining does everywhere; the containment test keeps requests inside.
  try {
    fs::path resolved = resolve(path_ / utf8_path(utf8_name));
    std::error_code ec;
    if (!path_within(resolved, path_) || !fs::is_regular_file(resolved, ec)) return nullptr;
    return open_resolved(resolved);
  } catch (const FileError&) {
    // A name the file system cannot take (too long, say) names no file.
    return nullptr;
  }
}

}  // namespace platform
