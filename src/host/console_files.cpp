// Console files under /control/, kept inside the resources folder.
#include <filesystem>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "host/desktop_server.hpp"
#include "host/mime_types.hpp"
#include "platform/platform.hpp"

void DesktopHandler::send_console_file() {
  std::string name =
      percent_decode(std::string_view(path_).substr(std::string_view("/control/").size()));
  if (name.find('\0') != std::string::npos) throw BadInput("embedded null character in path");
  // A rooted name replaces the base, as joining does everywhere; the
  // containment test below is what keeps requests inside resources.
  fs::path resolved = platform::resolve(server_.resources / platform::utf8_path(name));
  std::error_code ec;
  if (!platform::path_within(resolved, server_.resources) || !fs::is_regular_file(resolved, ec)) {
    send(404, Json{{"error", "Not found"}});
    return;
  }
  send(200, platform::read_file(resolved), mime_type_for(platform::utf8_text(resolved.filename())));
}
