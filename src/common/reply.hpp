#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"

// What a subsystem answers a route with; the host writes it unchanged.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type;
};

inline constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// A JSON value on one line, as every JSON reply is written.
Reply json_reply(int status, const Json& data);

// `ok` false and the error text: the shape of every error reply.
Json error_reply(std::string_view message);
