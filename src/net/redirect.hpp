#pragma once
#include <string>
#include <string_view>

// Redirects that the client follows itself (the WinHTTP client does).
namespace net {

// The absolute URL that `reference` (a Location value) names when read
// against `base`, by RFC 3986 section 5.2 (dot segments removed, fragment
// dropped).
std::string resolve_reference(std::string_view base, std::string_view reference);

// The method of the next request after a redirect with `status`, as
// browsers and libcurl do: 303 turns everything but HEAD into GET, 301 and
// 302 turn POST into GET, 307 and 308 keep the method (and the body).
std::string redirected_method(int status, const std::string& method);

}  // namespace net
