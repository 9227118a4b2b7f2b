/*
 * Builds the JSON replies: the value becomes one line of text, paired with its status and the JSON
 * content type.
 */
#include "common/reply.hpp"

Reply json_reply(int status, const Json& data) {
  return Reply{status, json_line(data), JSON_TYPE};
}

Json error_reply(std::string_view message) {
  return Json{{"ok", false}, {"error", message}};
}
