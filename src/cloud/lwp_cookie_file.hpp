#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cookie.hpp"

// The libwww-perl cookie file ("#LWP-Cookies-2.0", one "Set-Cookie3:" line
// per cookie) that older installations wrote and still read.
namespace cloud {

// The cookies of a cookie file. A file without the version header gives
// none; a cookie that cannot be read is skipped and the rest kept.
std::vector<Cookie> parse_lwp_cookies(std::string_view text);

// The whole file for these cookies, header line included.
std::string format_lwp_cookies(const std::vector<Cookie>& cookies);

// The format's date form, "YYYY-MM-DD hh:mm:ssZ" in UTC.
std::string lwp_time(std::int64_t unix_seconds);

// Reads that form and the other ISO 8601 forms the format's readers take
// ("1994-02-03", "19940203T141529Z", an optional zone such as "+0100").
std::optional<std::int64_t> parse_lwp_time(std::string_view text);

}  // namespace cloud
