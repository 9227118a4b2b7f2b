#pragma once
#include <string>
#include <string_view>

// Redirects that the client follows itself (the WinHTTP client does).
namespace net {

// Same scheme, host and port (the scheme's default port when none is
// written), each compared without regard to case. A hop that changes any
// of them loses the Cookie and the caller's Host header.
bool same_origin(std::string_view a, std::string_view b);

// A hop from HTTPS to plain HTTP, which no redirect may take.
bool downgrades(std::string_view from, std::string_view to);

// The absolute URL that `reference` (a Location value) names when read
// against `base`, by RFC 3986 section 5.2 (dot segments removed, fragment
// dropped).
std::string resolve_reference(std::string_view base, std::string_view reference);

// The method of the next request after a redirect with `status`, as
// browsers and libcurl do: 303 turns everything but HEAD into GET, 301 and
// 302 turn POST into GET, 307 and 308 keep the method (and the body).
std::string redirected_method(int status, const std::string& method);

}  // namespace net
