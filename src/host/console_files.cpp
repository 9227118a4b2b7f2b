// The console page and its files under /control/, kept inside the resources folder.
#include "common/errors.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "host/desktop_server.hpp"
#include "host/mime_types.hpp"
#include "platform/files.hpp"

void DesktopHandler::send_console_page() {
  constexpr const char* PAGE_TYPE = "text/html; charset=utf-8";
  if (auto page = server_.resource_folder().open("index.html")) {
    send_file(200, std::move(page), PAGE_TYPE);
    return;
  }
  // Not there as a file of the folder: read as named, which reports why
  // (vanished since the start) or serves what the name leads to.
  send(200, platform::read_file(server_.resources() / "index.html"), PAGE_TYPE);
}

void DesktopHandler::send_console_file() {
  std::string name =
      percent_decode(std::string_view(path_).substr(std::string_view("/control/").size()));
  if (name.find('\0') != std::string::npos) throw BadInput("embedded null character in path");
  auto file = server_.resource_folder().open(name);
  if (!file) {
    send(404, Json{{"error", messages::NOT_FOUND}});
    return;
  }
  std::string type = mime_type_for(platform::utf8_text(file->path().filename()));
  send_file(200, std::move(file), type);
}
