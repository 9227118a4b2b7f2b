/*
 * Checks which cookies a jar takes from an answer, which it sends with a later request, and when
 * they lapse. Cookies enter through set_cookie, which parses a header against the URL it came
 * from, or through add, which takes a finished Cookie; they are seen again through cookie_header
 * and live_cookies. The current time is passed into these calls, so expiry can be tested without
 * waiting. The jar is also tied to the cookie file: what it holds must survive being written and
 * read back. The date parser behind Expires has its own table at the end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cloud/cookie_date.hpp"
#include "cloud/cookie_jar.hpp"
#include "cloud/lwp_cookie_file.hpp"

using cloud::CookieJar;

namespace {
constexpr std::int64_t NOW = 1767225600;  // 2026-01-01 00:00:00 UTC
const std::string CLOUD = "https://cloud.tavix.localhost:47443";
}  // namespace

TEST(CookieJar, AcceptanceAndMatching) {
  // An empty expected header covers both outcomes, a cookie refused on arrival and one stored but
  // not sent to this URL.
  struct Case {
    const char* what;
    std::string from;  // URL of the answer that set the cookie
    std::string set_cookie;
    std::string to;        // URL of the next request
    std::string expected;  // its Cookie header
  };
  const Case cases[] = {
      {"host-only is sent to its host", CLOUD + "/api/web/login", "a=1; Path=/", CLOUD + "/x",
       "a=1"},
      {"host-only is not sent to a subdomain", CLOUD + "/", "a=1; Path=/",
       "https://www.cloud.tavix.localhost/", ""},
      {"domain cookie reaches subdomains", CLOUD + "/", "a=1; Domain=.tavix.localhost; Path=/",
       "https://www.tavix.localhost/", "a=1"},
      {"domain of another site is refused", CLOUD + "/", "a=1; Domain=other.localhost", CLOUD + "/",
       ""},
      {"a subdomain of the host is refused", CLOUD + "/", "a=1; Domain=www.cloud.tavix.localhost",
       "https://www.cloud.tavix.localhost/", ""},
      {"single-label domain is refused", CLOUD + "/", "a=1; Domain=localhost",
       "https://x.localhost/", ""},
      {"domain on an IP host must be the IP", "https://127.0.0.1/", "a=1; Domain=0.0.1",
       "https://127.0.0.1/", ""},
      {"default path is the directory", CLOUD + "/api/web/login", "a=1", CLOUD + "/api/web/me",
       "a=1"},
      {"default path covers the directory itself", CLOUD + "/api/web/login", "a=1",
       CLOUD + "/api/web", "a=1"},
      {"default path is not a string prefix", CLOUD + "/api/web/login", "a=1", CLOUD + "/api/webx",
       ""},
      {"default path does not reach the parent", CLOUD + "/api/web/login", "a=1", CLOUD + "/api/",
       ""},
      {"path without a slash falls back to the default", CLOUD + "/api/web/login", "a=1; Path=x",
       CLOUD + "/api/", ""},
      {"explicit path covers deeper paths", CLOUD + "/", "a=1; Path=/api", CLOUD + "/api/web/x",
       "a=1"},
      {"secure cookie over https", CLOUD + "/", "a=1; Secure; Path=/", CLOUD + "/", "a=1"},
      {"secure cookie never over http", CLOUD + "/", "a=1; Secure; Path=/",
       "http://cloud.tavix.localhost/", ""},
      {"secure cookie is refused from http", "http://cloud.tavix.localhost/", "a=1; Secure; Path=/",
       CLOUD + "/", ""},
      {"past Expires is not stored", CLOUD + "/",
       "a=1; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT", CLOUD + "/", ""},
      {"future Expires is kept", CLOUD + "/", "a=1; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
       CLOUD + "/", "a=1"},
      {"Max-Age wins over Expires", CLOUD + "/",
       "a=1; Path=/; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT", CLOUD + "/", ""},
      {"an unreadable Expires is no expiry", CLOUD + "/", "a=1; Path=/; Expires=soon", CLOUD + "/",
       "a=1"},
      {"__Host- with Secure, Path=/ and no Domain", CLOUD + "/x/y",
       "__Host-s=v; Secure; Path=/; HttpOnly", CLOUD + "/", "__Host-s=v"},
      {"__Host- without Secure is refused", CLOUD + "/", "__Host-s=v; Path=/", CLOUD + "/", ""},
      {"__Host- with a Domain is refused", CLOUD + "/",
       "__Host-s=v; Secure; Path=/; Domain=cloud.tavix.localhost", CLOUD + "/", ""},
      {"__Host- without Path=/ is refused", CLOUD + "/", "__Host-s=v; Secure", CLOUD + "/", ""},
      {"__Host- prefix in other case is still a prefix", CLOUD + "/", "__HOST-s=v; Path=/",
       CLOUD + "/", ""},
      {"__Secure- needs Secure", CLOUD + "/", "__Secure-s=v; Path=/", CLOUD + "/", ""},
      {"__Secure- with Secure", CLOUD + "/", "__Secure-s=v; Secure; Path=/", CLOUD + "/",
       "__Secure-s=v"},
      {"no '=' is no cookie", CLOUD + "/", "flag; Path=/", CLOUD + "/", ""},
      {"an empty name is no cookie", CLOUD + "/", "=v; Path=/", CLOUD + "/", ""},
      {"control characters are refused", CLOUD + "/", "a=1\x01; Path=/", CLOUD + "/", ""},
      {"blanks around name and value go", CLOUD + "/", "  a = 1 ; Path=/", CLOUD + "/", "a=1"},
      {"quotes in a value stay", CLOUD + "/", "a=\"x y\"; Path=/", CLOUD + "/", "a=\"x y\""},
  };
  for (const Case& c : cases) {
    // A new jar for each row keeps cookies of earlier rows out of the header.
    CookieJar jar;
    jar.set_cookie(c.from, c.set_cookie, NOW);
    EXPECT_EQ(jar.cookie_header(c.to, NOW), c.expected) << c.what;
  }
}

TEST(CookieJar, ReplacesByDomainPathAndNameAndDeletesOnExpiry) {
  CookieJar jar;
  jar.set_cookie(CLOUD + "/", "a=1; Path=/", NOW);
  jar.set_cookie(CLOUD + "/", "b=2; Path=/", NOW);
  jar.set_cookie(CLOUD + "/", "a=3; Path=/", NOW);     // same key: replaced, keeps its place
  jar.set_cookie(CLOUD + "/", "a=4; Path=/api", NOW);  // other path: a cookie of its own
  jar.set_cookie(CLOUD + "/", "a=5; Path=/; Domain=tavix.localhost",
                 NOW);  // domain cookie: its own too
  // Longer paths come first, so a=4 leads. The rest share the path "/" and stay in the order they
  // were first stored: a=3 holds the place of a=1, then b=2, then a=5.
  EXPECT_EQ(jar.cookie_header(CLOUD + "/api/x", NOW), "a=4; a=3; b=2; a=5");
  EXPECT_EQ(jar.live_cookies(NOW).size(), 4u);

  // An expired cookie deletes the stored one with the same domain, path and name. The cookies
  // named a under /api and under the wider domain have other keys and stay.
  jar.set_cookie(CLOUD + "/", "a=gone; Path=/; Max-Age=0", NOW);
  // This expiry is second 0, which must count as a time long past and not as "no expiry".
  jar.set_cookie(CLOUD + "/", "b=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", NOW);
  EXPECT_EQ(jar.cookie_header(CLOUD + "/api/x", NOW), "a=4; a=5");
}

TEST(CookieJar, ExpiresWithTimeAndMaxAge) {
  CookieJar jar;
  jar.set_cookie(CLOUD + "/", "a=1; Path=/; Max-Age=60", NOW);
  jar.set_cookie(CLOUD + "/", "s=1; Path=/", NOW);  // session cookie
  auto cookies = jar.live_cookies(NOW);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "a");
  // Max-Age is turned into a fixed point in time when the cookie arrives, so later calls need just
  // a comparison with the clock.
  EXPECT_EQ(cookies[0].expires, NOW + 60);
  EXPECT_FALSE(cookies[0].discard);
  EXPECT_FALSE(cookies[1].expires);
  // Without an expiry the cookie is marked for discard, the flag the cookie file writes for
  // session cookies.
  EXPECT_TRUE(cookies[1].discard);
  EXPECT_EQ(jar.cookie_header(CLOUD + "/", NOW + 59), "a=1; s=1");
  EXPECT_EQ(jar.cookie_header(CLOUD + "/", NOW + 60), "s=1");  // at the expiry time it is gone
}

TEST(CookieJar, LiveNamedCookie) {
  CookieJar jar;
  EXPECT_FALSE(jar.has_live_named(NOW));
  cloud::Cookie nameless;
  nameless.domain = "cloud.tavix.localhost";
  nameless.value = "v";
  // The jar takes a cookie without a name, but it does not count as a live named one.
  jar.add(nameless);
  EXPECT_FALSE(jar.has_live_named(NOW));
  cloud::Cookie old = nameless;
  old.name = "old";
  // An expiry equal to the current time already counts as over, so this cookie has a name but is
  // not live.
  old.expires = NOW;
  jar.add(old);
  EXPECT_FALSE(jar.has_live_named(NOW));
  cloud::Cookie split = nameless;
  split.name = "x";
  // The line break would split the Cookie header into two header lines, so the jar must not take
  // this value.
  split.value = "v\r\nX-Injected: 1";
  jar.add(split);
  EXPECT_FALSE(jar.has_live_named(NOW));
  // The cookie without a name is sent as its bare value, with no equals sign. The expired one and
  // the split one add nothing.
  EXPECT_EQ(jar.cookie_header(CLOUD + "/", NOW), "v");
  jar.set_cookie(CLOUD + "/", "s=1; Path=/", NOW);
  EXPECT_TRUE(jar.has_live_named(NOW));
}

TEST(CookieJar, StoredAttributesOfAnAnswersCookie) {
  CookieJar jar;
  // Path=/a is also what the default for /a/b would be, so path_specified is what tells a given
  // path from a derived one.
  jar.set_cookie(CLOUD + "/a/b",
                 "k=v; Domain=.tavix.localhost; Path=/a; Secure; HttpOnly; SameSite=Lax", NOW);
  auto cookies = jar.live_cookies(NOW);
  ASSERT_EQ(cookies.size(), 1u);
  const auto& c = cookies[0];
  EXPECT_EQ(c.domain, ".tavix.localhost");
  EXPECT_TRUE(c.domain_specified);
  EXPECT_TRUE(c.domain_initial_dot);
  EXPECT_EQ(c.path, "/a");
  EXPECT_TRUE(c.path_specified);
  EXPECT_TRUE(c.secure);
  EXPECT_EQ(c.version, 0);
  // A flag without a value is stored the way the cookie file reads a bare word, so both sources
  // give the same Cookie.
  EXPECT_EQ(c.rest.at("HttpOnly"), std::nullopt);
  EXPECT_EQ(c.rest.at("SameSite"), "Lax");
}

// What the jar holds, the cookie file keeps: the next save loses nothing.
void expect_saved_intact(const CookieJar& jar, const char* what) {
  // The writer silently leaves out a cookie it cannot put on one line, so a smaller count after
  // reading back shows that the jar held something the file cannot. It compares counts, not
  // fields.
  auto held = jar.live_cookies(NOW);
  EXPECT_EQ(cloud::parse_lwp_cookies(cloud::format_lwp_cookies(held)).size(), held.size()) << what;
}

TEST(CookieJar, RefusesAnAttributeTheCookieFileCannotHold) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string set_cookie;
    bool kept;
  };
  // The s suffix keeps the bytes after a NUL; a plain literal would end there and test a harmless
  // "Path=/x". A bad byte matters where the jar stores the attribute: Priority is dropped, so the
  // CR inside it does no harm and the cookie is kept.
  const Case cases[] = {
      {"CR in Path", "a=1; Path=/x\ry", false},
      {"LF in Path", "a=1; Path=/x\ny", false},
      {"NUL in Path", "a=1; Path=/x\0y"s, false},
      {"CR at the end of SameSite", "a=1; Path=/; SameSite=Lax\r", false},
      {"LF in SameSite", "a=1; Path=/; SameSite=\nStrict", false},
      {"NUL in SameSite", "a=1; Path=/; SameSite=L\0ax"s, false},
      {"CR in an attribute the jar does not keep", "a=1; Path=/; Priority=Hi\rgh", true},
      {"another control character in SameSite is saved", "a=1; Path=/; SameSite=L\x01ax", true},
      {"a tab in SameSite is saved", "a=1; Path=/; SameSite=La\tx", true},
  };
  for (const Case& c : cases) {
    CookieJar jar;
    jar.set_cookie(CLOUD + "/", c.set_cookie, NOW);
    EXPECT_EQ(jar.cookie_header(CLOUD + "/x", NOW), c.kept ? "a=1" : "") << c.what;
    // The header alone cannot prove a refusal: a cookie stored with the path "/x\ry" would not
    // match /x either. The count shows that it was not stored.
    EXPECT_EQ(jar.live_cookies(NOW).size(), c.kept ? 1u : 0u) << c.what;
    expect_saved_intact(jar, c.what);
  }
}

TEST(CookieJar, AddsOnlyCookiesTheCookieFileCanHold) {
  using namespace std::string_literals;
  using Change = std::function<void(cloud::Cookie&, const std::string&)>;
  // Each entry spoils one field of an otherwise good cookie, so a refusal can be traced to that
  // field. A new text field that reaches the file needs an entry here.
  const std::pair<const char*, Change> fields[] = {
      {"name", [](cloud::Cookie& c, const std::string& t) { c.name += t; }},
      {"value", [](cloud::Cookie& c, const std::string& t) { c.value += t; }},
      {"domain", [](cloud::Cookie& c, const std::string& t) { c.domain += t; }},
      {"path", [](cloud::Cookie& c, const std::string& t) { c.path += t; }},
      {"port", [](cloud::Cookie& c, const std::string& t) { c.port = "443" + t; }},
      {"comment", [](cloud::Cookie& c, const std::string& t) { c.comment = "note" + t; }},
      {"comment URL", [](cloud::Cookie& c, const std::string& t) { c.comment_url = "u" + t; }},
      {"attribute name", [](cloud::Cookie& c, const std::string& t) { c.rest["X" + t] = "1"; }},
      {"attribute value", [](cloud::Cookie& c, const std::string& t) { c.rest["SameSite"] = t; }},
  };
  for (const auto& [field, change] : fields) {
    // CR, LF and NUL are tried one by one, because a check for the pair CR LF would miss them
    // alone.
    for (const std::string& bytes : {"\r"s, "\n"s, "\0"s, "a\r\nX-Injected: 1"s}) {
      cloud::Cookie cookie;
      cookie.name = "k";
      cookie.value = "v";
      cookie.domain = "cloud.tavix.localhost";
      change(cookie, bytes);
      CookieJar jar;
      // The result tells the caller about the refusal, and the next check makes sure nothing was
      // stored despite it.
      EXPECT_FALSE(jar.add(cookie)) << field;
      EXPECT_TRUE(jar.live_cookies(NOW).empty()) << field;
    }
    cloud::Cookie plain;
    plain.name = "k";
    plain.value = "v";
    plain.domain = "cloud.tavix.localhost";
    // Other control characters fit on a line of the file, so add accepts them in these fields. It
    // is less strict than set_cookie, which refuses the same byte in a value.
    change(plain, "\x01");
    CookieJar jar;
    EXPECT_TRUE(jar.add(plain)) << field;
    expect_saved_intact(jar, field);
  }
}

TEST(CookieDate, ReadsTheFormsServersSend) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // The first three rows are the usual HTTP date forms. The weekday may be missing, month names
  // ignore case, and the two-digit year 94 means 1994. A day that does not exist, such as 30
  // February, is refused and not moved into March, and a date without a time gives no value. The
  // 1970 row gives 0, a real time that differs from no value.
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"6 nov 1994 8:49:37", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 29 Feb 2008 12:00:00 GMT", 1204286400},
      {"Sat, 30 Feb 2008 12:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 25:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
      {"21 Oct 2015", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud::parse_cookie_date(c.text), c.expected) << c.text;
}
