/*
 * Stops the fuzz run at the first field in which two cookie lists differ. The lists are compared
 * index by index, so a changed order counts as a difference too. The round-trip targets pass what
 * was read back first and what was written second.
 */
#pragma once
#include <vector>

#include "cloud/cookie.hpp"
#include "fuzz_check.hpp"

inline void require_same_cookies(const std::vector<cloud::Cookie>& got,
                                 const std::vector<cloud::Cookie>& want) {
  // Must come before the loop, which runs to the size of got and would index past the end of a
  // shorter want.
  require(got.size() == want.size(), "cookie count changed by a round trip");
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& a = got[i];
    const auto& b = want[i];
    // Fields are compared by name, so a new member of Cookie goes unchecked until it is added
    // here.
    require(a.version == b.version, "version");
    require(a.name == b.name, "name");
    require(a.value == b.value, "value");
    require(a.port == b.port && a.port_specified == b.port_specified, "port");
    require(a.domain == b.domain, "domain");
    require(a.domain_specified == b.domain_specified, "domain_specified");
    require(a.domain_initial_dot == b.domain_initial_dot, "domain_initial_dot");
    require(a.path == b.path && a.path_specified == b.path_specified, "path");
    require(a.secure == b.secure, "secure");
    require(a.expires == b.expires, "expires");
    require(a.discard == b.discard, "discard");
    require(a.comment == b.comment && a.comment_url == b.comment_url, "comment");
    require(a.rest == b.rest, "other attributes");
  }
}
