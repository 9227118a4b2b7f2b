#pragma once
#include <string_view>

namespace http_status {

// Standard reason phrase of a status code ("" for an unknown code).
std::string_view reason_phrase(int status);

}  // namespace http_status
