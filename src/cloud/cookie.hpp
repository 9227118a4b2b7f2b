#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace cloud {

// One cookie with every attribute the libwww-perl cookie file keeps, so a
// file written by an older installation survives a load and a save intact.
struct Cookie {
  int version = 0;
  std::string name;
  std::string value;
  std::optional<std::string> port;
  bool port_specified = false;
  // A domain cookie's domain starts with "."; a host-only cookie holds the
  // host itself.
  std::string domain;
  bool domain_specified = false;
  bool domain_initial_dot = false;
  std::string path = "/";
  bool path_specified = false;
  bool secure = false;
  // Unix time in whole seconds; none for a session cookie.
  std::optional<std::int64_t> expires;
  bool discard = false;
  std::optional<std::string> comment;
  std::optional<std::string> comment_url;
  // Further named attributes such as HttpOnly (no value), sorted by name.
  std::map<std::string, std::optional<std::string>> rest;

  bool expired(std::int64_t now) const { return expires && *expires <= now; }
  bool host_only() const { return !domain.starts_with('.'); }
};

// Seconds of Unix time now.
std::int64_t unix_now();

}  // namespace cloud
