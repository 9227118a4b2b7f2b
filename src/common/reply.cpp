/*
 * Builds JSON replies and the error value that json_reply can send with a status.
 */
#include "common/reply.hpp"

Reply json_reply(int status, const Json& data) {
  return Reply{.status = status, .body = json_line(data), .content_type = JSON_TYPE};
}

Json error_reply(std::string_view message) {
  return Json{{"ok", false}, {"error", message}};
}
