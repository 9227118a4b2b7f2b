#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/messages.hpp"
#include "common/url.hpp"
#include "net/http_client.hpp"

// The headers that routes read: the account relay passes both on, the
// device relay the type.
inline constexpr std::array<std::string_view, 2> ROUTE_HEADERS{"Content-Type", "X-Tavix-CSRF"};

// One API request as a route sees it: plain values, and a body that is read
// only when the route asks for it, under the route's own limit.
struct RouteRequest {
  std::string method;
  // The target as on the request line: path and query, undecoded.
  std::string target;
  // Its path part, undecoded.
  std::string path;
  // Its query as form pairs, decoded, in their order.
  QueryPairs query;
  // Of ROUTE_HEADERS, those the request has, each at its first occurrence.
  net::Headers headers;
  // Reads the body: see read_body.
  std::function<std::optional<std::string>(std::size_t limit, std::string_view too_large)>
      body_reader;

  // The body, or nullopt for none (missing or zero length). Raises BadInput
  // messages::BAD_REQUEST_LENGTH, `too_large` for a length over `limit`,
  // messages::BODY_INCOMPLETE or messages::CHUNKED_BODY.
  std::optional<std::string> read_body(
      std::size_t limit, std::string_view too_large = messages::BODY_TOO_LARGE) const {
    return body_reader(limit, too_large);
  }

  // One of ROUTE_HEADERS; `fallback` when the request has none.
  std::string header(std::string_view name, std::string_view fallback = "") const {
    auto value = net::find_header(headers, name);
    return value ? *value : std::string(fallback);
  }
};
