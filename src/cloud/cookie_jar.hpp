#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/cookie.hpp"
#include "net/http_client.hpp"

namespace cloud {

// Cookies keyed by domain, path and name, taken in and handed out by the
// rules of RFC 6265 (with the __Secure- and __Host- prefixes). One mutex
// makes every operation atomic, so a save sees one consistent state.
class CookieJar final : public net::CookieStore {
 public:
  std::string cookie_header(const std::string& url) override;
  void set_cookie(const std::string& url, const std::string& set_cookie) override;

  // The same with the current time given, in Unix seconds.
  std::string cookie_header(const std::string& url, std::int64_t now);
  void set_cookie(const std::string& url, const std::string& set_cookie, std::int64_t now);

  // Adds a cookie as it is, replacing one with the same domain, path and
  // name; false (and nothing added) for one that cannot be sent or saved.
  bool add(Cookie cookie);

  // Every cookie that has not expired, session cookies included.
  std::vector<Cookie> live_cookies(std::int64_t now) const;

  // Whether a cookie with a name has not expired.
  bool has_live_named(std::int64_t now) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  struct Entry {
    Cookie cookie;
    std::uint64_t created;  // sending order among equal path lengths
  };
  void store(Cookie cookie);  // mutex_ held

  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::uint64_t next_created_ = 0;
};

}  // namespace cloud
