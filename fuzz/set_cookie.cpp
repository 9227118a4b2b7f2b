// Set-Cookie parsing and the cookie date: whatever the jar takes in must
// survive a save to the cookie file and a load.
#include <string>

#include "cloud/cookie_date.hpp"
#include "cloud/cookie_jar.hpp"
#include "cloud/lwp_cookie_file.hpp"
#include "cookie_compare.hpp"
#include "fuzz_check.hpp"

namespace {

// A fixed clock keeps expiry the same on each run, so a saved input reproduces its result on any
// day.
constexpr std::int64_t NOW = 1767225600;  // 2026-01-01
const char* const URLS[] = {"https://cloud.tavix.localhost:47443/api/user/login",
                            "http://cloud.tavix.localhost/", "https://www.tavix.localhost/a/b?c"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const char* url = URLS[input.ConsumeIntegralInRange<int>(0, 2)];
  cloud::CookieJar jar;
  // Ends because ConsumeRandomLengthString uses up at least one byte whenever some remain.
  while (input.remaining_bytes() > 0) {
    std::string header = input.ConsumeRandomLengthString(512);
    jar.set_cookie(url, header, NOW);
    // The raw header doubles as date text; only a crash or a sanitizer report matters here, so the
    // result is dropped.
    cloud::parse_cookie_date(header);
  }
  // Cookies set through one URL are asked for at all three, which differ in scheme, host, port and
  // path.
  for (const char* target : URLS) {
    std::string sent = jar.cookie_header(target, NOW);
    require(sent.find_first_of("\r\n") == std::string::npos, "line end in a Cookie header");
  }
  auto live = jar.live_cookies(NOW);
  auto saved = cloud::format_lwp_cookies(live);
  // Order counts: the file must give the cookies back in the order live_cookies listed them.
  require_same_cookies(cloud::parse_lwp_cookies(saved), live);
  return 0;
}
