#pragma once
#include <string_view>

namespace http_status {

// Standard reason phrase of a status code ("" for an unknown code).
std::string_view reason_phrase(int status);

// Whether the status is a success: of the 2xx class.
constexpr bool success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace http_status
