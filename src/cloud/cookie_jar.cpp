/*
 * Decides which cookies a response may set and which ones a request carries. A Set-Cookie header
 * is split into its name pair and attributes, checked against the origin of the URL it came from,
 * and stored under domain, path and name. A Cookie header is built by matching the stored entries
 * against the request's origin. The entries are shared behind mutex_: the public methods that
 * touch them take the lock, while store relies on its caller holding it.
 */
#include "cloud/cookie_jar.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "cloud/cookie_date.hpp"
#include "common/ascii.hpp"
#include "common/url.hpp"

namespace cloud {

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// A Max-Age beyond this many seconds counts as this; it keeps the sum
// with the current time far from overflowing.
constexpr std::int64_t MAX_AGE_LIMIT = 100'000'000'000;

struct Origin {
  bool https = false;
  std::string host;  // lower case
  std::string path;  // "/" when empty
};

// Gives nullopt for a URL without a scheme, authority or host; callers then set or send nothing.
std::optional<Origin> origin_of(const std::string& url) {
  UrlParts parts = split_url(url);
  if (!parts.scheme || !parts.authority) return std::nullopt;
  Origin origin;
  origin.https = iequals_ascii(*parts.scheme, "https");
  origin.host = to_lower_ascii(split_authority(*parts.authority).host);
  if (origin.host.empty()) return std::nullopt;
  origin.path = parts.path.empty() ? "/" : parts.path;
  return origin;
}

// Any text of just digits and dots counts as an address, without a check that it is a valid one.
bool is_ip_address(std::string_view host) {
  return host.starts_with('[') || host.find(':') != std::string_view::npos ||
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The character before the suffix must be a dot: "a.example.com" matches "example.com", but
// "badexample.com" does not. An IP address has no parent domains, so it matches only as a whole.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the cookie path here, so the index is in range. "/api" matches
  // "/api/web" but not "/apis".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The directory of the request path, the path of a cookie that names none.
std::string default_path(std::string_view uri_path) {
  // "/control/login" gives "/control", while "/login" gives "/".
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  std::size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

std::string_view trim_wsp(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// The cookie file writes names as bare tokens, so they must be ones.
bool acceptable_name(std::string_view name) {
  return !has_control(name) && name.find_first_of(" \t,;=\"") == std::string_view::npos;
}

// CR and LF would split the cookie file's line, so its writer skips a cookie
// with one anywhere it writes; with NUL they would also cut a Cookie header
// short. The jar takes no such cookie: every cookie it sends, the next save
// keeps.
bool breaks_line(std::string_view text) {
  // The length is given because the set contains a NUL, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool savable(const Cookie& cookie) {
  auto breaks = [](const std::optional<std::string>& text) { return text && breaks_line(*text); };
  if (breaks_line(cookie.name) || breaks_line(cookie.value) || breaks_line(cookie.domain) ||
      breaks_line(cookie.path) || breaks(cookie.port) || breaks(cookie.comment) ||
      breaks(cookie.comment_url))
    return false;
  return std::none_of(cookie.rest.begin(), cookie.rest.end(), [&](const auto& attribute) {
    return breaks_line(attribute.first) || breaks(attribute.second);
  });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// With now at 1000, "3600" gives 4600 and "-5" gives 0, which counts as expired. Text that starts
// with neither a digit nor a minus gives nullopt, as if the attribute were absent.
std::optional<std::int64_t> max_age_expiry(std::string_view value, std::int64_t now) {
  if (value.empty() || !(value.front() == '-' || (value.front() >= '0' && value.front() <= '9')))
    return std::nullopt;
  bool negative = value.front() == '-';
  std::string_view digits = negative ? value.substr(1) : value;
  auto parsed = parse_digits(digits, MAX_AGE_LIMIT);
  if (!parsed) return std::nullopt;
  auto delta = static_cast<std::int64_t>(*parsed);
  if (negative || delta == 0) return 0;  // the earliest time: gone at once
  return now + delta;
}

// The two expiry sources stay apart so that Max-Age can win over Expires in whichever order they
// arrive.
struct Attributes {
  std::optional<std::int64_t> expires;
  std::optional<std::int64_t> max_age;
  std::optional<std::string> domain;
  bool domain_dot = false;
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;
};

// A repeated attribute replaces the earlier one, except that an unreadable Expires or Max-Age, or
// an empty Domain, leaves the earlier value standing. Unknown names are skipped.
Attributes read_attributes(std::string_view text, const Origin& origin, std::int64_t now) {
  Attributes attrs;
  while (!text.empty()) {
    std::size_t semi = text.find(';');
    // When no separator is found, substr takes the rest of the text, so the last piece needs no
    // special case.
    std::string_view piece = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    std::size_t eq = piece.find('=');
    std::string_view name = trim_wsp(piece.substr(0, eq));
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : trim_wsp(piece.substr(eq + 1));
    if (iequals_ascii(name, "expires")) {
      if (auto when = parse_cookie_date(value)) attrs.expires = when;
    } else if (iequals_ascii(name, "max-age")) {
      if (auto when = max_age_expiry(value, now)) attrs.max_age = when;
    } else if (iequals_ascii(name, "domain")) {
      if (value.empty()) continue;
      attrs.domain_dot = value.front() == '.';
      if (attrs.domain_dot) value.remove_prefix(1);
      attrs.domain = to_lower_ascii(value);
    } else if (iequals_ascii(name, "path")) {
      // A Path that is empty or relative still fills the field, so the cookie counts as having its
      // path specified.
      attrs.path =
          value.empty() || value.front() != '/' ? default_path(origin.path) : std::string(value);
    } else if (iequals_ascii(name, "secure")) {
      attrs.secure = true;
    } else if (iequals_ascii(name, "httponly")) {
      attrs.http_only = true;
    } else if (iequals_ascii(name, "samesite")) {
      attrs.same_site = std::string(value);
    }
  }
  return attrs;
}

}  // namespace

std::string CookieJar::cookie_header(const std::string& url) {
  return cookie_header(url, unix_now());
}

void CookieJar::set_cookie(const std::string& url, const std::string& set_cookie) {
  this->set_cookie(url, set_cookie, unix_now());
}

// A refused cookie is dropped silently and leaves the jar unchanged. The origin, name, domain and
// prefix checks come before the expiry test, so a header that deletes a cookie must pass them as
// well.
void CookieJar::set_cookie(const std::string& url, const std::string& header, std::int64_t now) {
  auto origin = origin_of(url);
  if (!origin) return;
  std::string_view text = header;
  std::size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  // The split is at the first "=", so the value may contain more of them.
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = trim_wsp(pair.substr(0, eq));
  std::string_view value = trim_wsp(pair.substr(eq + 1));
  if (name.empty() || !acceptable_name(name) || has_control(value)) return;
  Attributes attrs = read_attributes(
      semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1), *origin, now);

  // A single-label domain stands in for a public suffix: only the host
  // itself may name it, and then the cookie is host-only.
  if (attrs.domain && attrs.domain->find('.') == std::string::npos &&
      !is_ip_address(*attrs.domain)) {
    // From host "localhost", Domain=localhost is accepted and becomes host-only; from "shop.com",
    // Domain=com drops the cookie.
    if (*attrs.domain != origin->host) return;
    attrs.domain.reset();
  }
  if (attrs.domain && !domain_match(origin->host, *attrs.domain)) return;
  if (attrs.secure && !origin->https) return;
  if (starts_with_ci(name, "__Secure-") && !attrs.secure) return;
  // An absent Path also compares unequal to "/", so a "__Host-" cookie must state Path=/ itself.
  // It must also be Secure and carry no Domain.
  if (starts_with_ci(name, "__Host-") && (!attrs.secure || attrs.domain || attrs.path != "/"))
    return;

  Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);
  cookie.domain_specified = attrs.domain.has_value();
  // A domain cookie is stored with a leading dot whether or not the header wrote one, since
  // host_only tells the two kinds apart by it. The header's own form survives in
  // domain_initial_dot.
  cookie.domain = attrs.domain ? "." + *attrs.domain : origin->host;
  cookie.domain_initial_dot = attrs.domain && attrs.domain_dot;
  cookie.path_specified = attrs.path.has_value();
  cookie.path = attrs.path ? *attrs.path : default_path(origin->path);
  cookie.secure = attrs.secure;
  cookie.expires = attrs.max_age ? attrs.max_age : attrs.expires;
  cookie.discard = !cookie.expires;
  if (attrs.http_only) cookie.rest["HttpOnly"] = std::nullopt;
  if (attrs.same_site) cookie.rest["SameSite"] = attrs.same_site;
  if (!savable(cookie)) return;

  std::lock_guard lock(mutex_);
  // Deletion needs the same domain, path and name; a cookie that differs in one of them stays.
  if (cookie.expired(now)) {
    // The service's way of deleting a cookie.
    entries_.erase(Key{cookie.domain, cookie.path, cookie.name});
    return;
  }
  store(std::move(cookie));
}

std::string CookieJar::cookie_header(const std::string& url, std::int64_t now) {
  auto origin = origin_of(url);
  if (!origin) return "";
  // These point into entries_, so the lock is held until the header text is built.
  std::vector<const Entry*> matching;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Cookie& cookie = it->second.cookie;
    // Expired entries are removed in passing, so building a header can shrink the jar.
    if (cookie.expired(now)) {
      it = entries_.erase(it);
      continue;
    }
    // A host-only cookie needs the exact host. For a domain cookie the stored leading dot is cut
    // off before matching.
    bool host_ok = cookie.host_only()
                       ? origin->host == cookie.domain
                       : domain_match(origin->host, std::string_view(cookie.domain).substr(1));
    if (host_ok && path_match(origin->path, cookie.path) && (!cookie.secure || origin->https)) {
      matching.push_back(&it->second);
    }
    ++it;
  }
  // Longer paths first, then the older cookie first.
  std::stable_sort(matching.begin(), matching.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size())
      return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Entry* entry : matching) {
    if (!header.empty()) header += "; ";
    // A cookie without a name is sent as its bare value. set_cookie refuses such cookies, but add
    // accepts them.
    if (!entry->cookie.name.empty()) header += entry->cookie.name + "=";
    header += entry->cookie.value;
  }
  return header;
}

// Expiry and name are not checked here. False means the cookie was not stored because its text
// would break the file's lines.
bool CookieJar::add(Cookie cookie) {
  if (!savable(cookie)) return false;
  std::lock_guard lock(mutex_);
  store(std::move(cookie));
  return true;
}

// Takes no lock itself: the caller must hold mutex_.
void CookieJar::store(Cookie cookie) {
  // The key copies its strings before the cookie is moved from.
  Key key{cookie.domain, cookie.path, cookie.name};
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    // A replaced cookie keeps its place in the sending order.
    found->second.cookie = std::move(cookie);
    return;
  }
  entries_.emplace(std::move(key), Entry{std::move(cookie), next_created_++});
}

// Returns copies, so the caller can format and write them after the lock is released.
std::vector<Cookie> CookieJar::live_cookies(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  std::vector<Cookie> live;
  for (const auto& [key, entry] : entries_) {
    if (!entry.cookie.expired(now)) live.push_back(entry.cookie);
  }
  return live;
}

// A nameless cookie does not count, so a jar holding nothing else reports no session.
bool CookieJar::has_live_named(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [now](const auto& item) {
    return !item.second.cookie.name.empty() && !item.second.cookie.expired(now);
  });
}

}  // namespace cloud
