// Console files under /control/, kept inside the resources folder.
#include <filesystem>
#include <optional>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "host/desktop_server.hpp"
#include "host/mime_types.hpp"
#include "platform/platform.hpp"

namespace {

struct ConsoleFile {
  fs::path path;  // resolved
  std::string bytes;
};

// The regular file that `name` stands for inside `resources`, or nullopt. A rooted name replaces
// the base, as joining does everywhere; the containment test is what keeps requests inside
// resources. A name the file system cannot take (too long, say) names no file either, and no reply
// may show where the console lives.
std::optional<ConsoleFile> console_file(const fs::path& resources, const std::string& name) {
  try {
    fs::path resolved = platform::resolve(resources / platform::utf8_path(name));
    std::error_code ec;
    if (platform::path_within(resolved, resources) && fs::is_regular_file(resolved, ec)) {
      return ConsoleFile{resolved, platform::read_file(resolved)};
    }
  } catch (const NetworkError&) {
  }
  return std::nullopt;
}

}  // namespace

void DesktopHandler::send_console_file() {
  std::string name =
      percent_decode(std::string_view(path_).substr(std::string_view("/control/").size()));
  if (name.find('\0') != std::string::npos) throw BadInput("embedded null character in path");
  std::optional<ConsoleFile> file = console_file(server_.resources, name);
  if (!file) {
    send(404, Json{{"error", "Not found"}});
    return;
  }
  send(200, file->bytes, mime_type_for(platform::utf8_text(file->path.filename())));
}
