#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"

// What the host does once it has written a reply.
enum class AfterReply {
  Nothing,
  // The host ends; a reply that could not be written leaves it running.
  EndHost,
  // The host ends whether the reply went out or not: a program started for
  // the request waits for this process to end.
  EndHostAnyway,
};

// What a subsystem answers a route with; the host writes it unchanged.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type;
  AfterReply after = AfterReply::Nothing;
};

inline constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// A JSON value on one line, as every JSON reply is written.
Reply json_reply(int status, const Json& data);

// `ok` false and the error text: the shape of every error reply.
Json error_reply(std::string_view message);
