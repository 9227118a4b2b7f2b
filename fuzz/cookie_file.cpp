// The LWP cookie file reader, with a write-read round trip: every cookie
// the host keeps from a file it must write so that it reads the same again.
#include <string>

#include "cloud/cookie_jar.hpp"
#include "cloud/lwp_cookie_file.hpp"
#include "cookie_compare.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cookies = cloud::parse_lwp_cookies(text);

  // As the cloud session loads a file: through the jar, which keeps only
  // what a save can write.
  cloud::CookieJar jar;
  for (auto& cookie : cookies) jar.add(cookie);
  auto kept = jar.live_cookies(0);
  std::string written = cloud::format_lwp_cookies(kept);
  require_same_cookies(cloud::parse_lwp_cookies(written), kept);

  // The writer alone: once through it, a file stays as it is.
  std::string once = cloud::format_lwp_cookies(cookies);
  require(cloud::format_lwp_cookies(cloud::parse_lwp_cookies(once)) == once,
          "a written file writes differently once read");

  if (auto time = cloud::parse_lwp_time(text)) {
    require(cloud::parse_lwp_time(cloud::lwp_time(*time)) == time, "LWP time does not read back");
  }
  return 0;
}
