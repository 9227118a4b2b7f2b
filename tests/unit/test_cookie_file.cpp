/*
 * Checks the text form in which cookies are kept on disk, in both directions: text to Cookie
 * values and Cookie values to text. A fixed sample pins the reader and an exact expected string
 * pins the writer, while the round-trip tests join the two and compare the results field by field.
 * Damaged input is expected to cost the cookies it touches and leave the readable ones. The date
 * helpers used for the expiry field are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include "cloud/lwp_cookie_file.hpp"

using cloud::Cookie;

namespace {

// As Python's http.cookiejar.LWPCookieJar writes it.
const char* PYTHON_FILE =
    "#LWP-Cookies-2.0\n"
    "Set-Cookie3: __Host-tavix_control=\"abc/def==\"; path=\"/\"; "
    "domain=\"cloud.tavix.localhost\"; path_spec; "
    "secure; expires=\"2030-01-01 00:00:00Z\"; HttpOnly=None; version=0\n"
    "Set-Cookie3: v=\"\"; path=\"/\"; domain=\"cloud.tavix.localhost\"; expires=\"2030-01-01 "
    "00:00:00Z\"; "
    "SameSite=Lax; version=1\n"
    "Set-Cookie3: lang=zh; path=\"/api\"; domain=\".tavix.localhost\"; port=443; path_spec; "
    "port_spec; "
    "domain_dot; discard; comment=\"a \\\"q\\\" c\"; commenturl=\"https://x/y\"; version=0\n";

// 2030-01-01 00:00:00 UTC in seconds since 1970, the same moment as the expires text in the
// sample.
constexpr std::int64_t Y2030 = 1893456000;

// Matches the first cookie of the sample except for HttpOnly, so the reading and writing tests can
// share it.
Cookie session_cookie() {
  Cookie c;
  c.name = "__Host-tavix_control";
  c.value = "abc/def==";
  c.domain = "cloud.tavix.localhost";
  c.path = "/";
  c.path_specified = true;
  c.secure = true;
  c.expires = Y2030;
  // An empty optional means the attribute stands without a value, which is different from an empty
  // string.
  c.rest["HttpOnly"] = std::nullopt;
  return c;
}

// A field that is not listed here could be lost in a round trip without these tests failing, so a
// new Cookie field needs a line of its own. The checks do not stop at the first difference, so one
// run shows the whole mismatch.
void expect_same(const Cookie& a, const Cookie& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.port_specified, b.port_specified);
  EXPECT_EQ(a.domain, b.domain);
  EXPECT_EQ(a.domain_specified, b.domain_specified);
  EXPECT_EQ(a.domain_initial_dot, b.domain_initial_dot);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.path_specified, b.path_specified);
  EXPECT_EQ(a.secure, b.secure);
  EXPECT_EQ(a.expires, b.expires);
  EXPECT_EQ(a.discard, b.discard);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.comment_url, b.comment_url);
  EXPECT_EQ(a.rest, b.rest);
}

}  // namespace

TEST(LwpCookieFile, ReadsWhatPythonWrites) {
  auto cookies = cloud::parse_lwp_cookies(PYTHON_FILE);
  ASSERT_EQ(cookies.size(), 3u);

  Cookie first = session_cookie();
  // it comes back as the text "None", where the cookie built above has no value at all.
  first.rest["HttpOnly"] = "None";  // Python writes a valueless attribute so
  expect_same(cookies[0], first);

  EXPECT_EQ(cookies[1].value, "");
  EXPECT_EQ(cookies[1].version, 1);
  EXPECT_EQ(cookies[1].rest.at("SameSite"), "Lax");
  // The line does contain path="/", but without the path_spec marker the path counts as a default
  // and not as one the server gave.
  EXPECT_FALSE(cookies[1].path_specified);

  const Cookie& lang = cookies[2];
  EXPECT_EQ(lang.domain, ".tavix.localhost");
  // The line has domain_dot but no separate marker for a given domain, so this flag has to be
  // derived from what is there.
  EXPECT_TRUE(lang.domain_specified);
  EXPECT_TRUE(lang.domain_initial_dot);
  EXPECT_EQ(lang.port, "443");
  EXPECT_TRUE(lang.port_specified);
  EXPECT_FALSE(lang.expires);
  EXPECT_TRUE(lang.discard);
  EXPECT_EQ(lang.comment, "a \"q\" c");
  EXPECT_EQ(lang.comment_url, "https://x/y");
}

TEST(LwpCookieFile, WritesTheFormOlderVersionsRead) {
  Cookie lang;
  lang.name = "lang";
  lang.value = "zh";
  lang.domain = ".tavix.localhost";
  lang.domain_specified = lang.domain_initial_dot = true;
  lang.path = "/api";
  lang.path_specified = true;
  lang.port = "443";
  lang.port_specified = true;
  lang.discard = true;
  lang.comment = "a \"q\" c";
  lang.comment_url = "https://x/y";
  // Plain words such as zh and 443 go out bare, while values with other characters are quoted and
  // inner quotes get a backslash. HttpOnly without a value is written as the bare word, not as
  // Python's HttpOnly=None, so it reads back without a value.
  EXPECT_EQ(
      cloud::format_lwp_cookies({session_cookie(), lang}),
      "#LWP-Cookies-2.0\n"
      "Set-Cookie3: __Host-tavix_control=\"abc/def==\"; path=\"/\"; "
      "domain=\"cloud.tavix.localhost\"; "
      "path_spec; secure; expires=\"2030-01-01 00:00:00Z\"; HttpOnly; version=0\n"
      "Set-Cookie3: lang=zh; path=\"/api\"; domain=\".tavix.localhost\"; port=443; path_spec; "
      "port_spec; "
      "domain_dot; discard; comment=\"a \\\"q\\\" c\"; commenturl=\"https://x/y\"; version=0\n");
  EXPECT_EQ(cloud::format_lwp_cookies({}), "#LWP-Cookies-2.0\n");
}

TEST(LwpCookieFile, ValuesSurviveTheRoundTrip) {
  // These values hold characters with a meaning in the format: separators, equals signs, quotes
  // and backslashes. One that is not quoted or escaped properly would end early or run into the
  // next attribute.
  const std::string values[] = {"",           "plain_1",   "a b",         "semi;colon",
                                "comma,here", "quote\"in", "back\\slash", "=start",
                                "trailing\\", "中文",      "tab\tin",     "\"quoted\""};
  std::vector<Cookie> cookies;
  for (const auto& value : values) {
    Cookie c = session_cookie();
    c.name = "n" + std::to_string(cookies.size());
    c.value = value;
    // The same text also goes through an extra attribute, so quoting is tested there as well as
    // for the cookie's own value.
    c.rest["Other"] = value;
    cookies.push_back(c);
  }
  auto read = cloud::parse_lwp_cookies(cloud::format_lwp_cookies(cookies));
  ASSERT_EQ(read.size(), cookies.size());
  for (std::size_t i = 0; i < read.size(); ++i) expect_same(read[i], cookies[i]);
}

TEST(LwpCookieFile, DamagedFiles) {
  const std::string good = "Set-Cookie3: a=1; path=\"/\"; domain=\"h\"; version=0\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  };
  // The first line decides whether the rest is read at all; after that, a bad entry is skipped and
  // reading goes on. In the cut quote case the cookie is still found, although a missing domain
  // would drop it, so the open quote must not swallow the path and domain behind it.
  const Case cases[] = {
      {"no header", good, {}},
      {"another header", "# Netscape HTTP Cookie File\n" + good, {}},
      {"empty", "", {}},
      {"libwww-perl's own header", "#LWP-Cookies-1.0\n" + good, {"a"}},
      {"other lines are skipped", "#LWP-Cookies-2.0\n# comment\n\nSet-Cookie: x=1\n" + good, {"a"}},
      {"a cookie without domain is skipped",
       "#LWP-Cookies-2.0\nSet-Cookie3: b=1; path=\"/\"; version=0\n" + good,
       {"a"}},
      {"a bad version is skipped",
       "#LWP-Cookies-2.0\nSet-Cookie3: b=1; path=/; domain=h; version=x\n" + good,
       {"a"}},
      {"a line of junk", "#LWP-Cookies-2.0\nSet-Cookie3: ;;==;\n" + good, {"a"}},
      {"two cookies on one line",
       "#LWP-Cookies-2.0\nSet-Cookie3: b=1; path=/; domain=h, c=2; path=/; domain=h\n",
       {"b", "c"}},
      {"CRLF line ends",
       "#LWP-Cookies-2.0\r\nSet-Cookie3: a=1; path=\"/\"; domain=\"h\"; version=0\r\n",
       {"a"}},
      {"a cut quote", "#LWP-Cookies-2.0\nSet-Cookie3: a=\"open; path=/; domain=h\n", {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& cookie : cloud::parse_lwp_cookies(c.text)) names.push_back(cookie.name);
    // Comparing whole lists checks the order too, and that nothing extra was made out of the junk.
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(LwpCookieFile, CookiesThatCannotBeWrittenAreLeftOut) {
  Cookie broken = session_cookie();
  broken.value = "line\nbreak";
  Cookie nameless = session_cookie();
  nameless.name = "";
  // Every field on the line counts, not just name, value, domain and path.
  Cookie broken_comment = session_cookie();
  // Written as it is, the line break would start a second Set-Cookie3 line, and the next read
  // would take that for another cookie.
  broken_comment.comment = "one\nSet-Cookie3: injected=1; path=/; domain=h";
  Cookie broken_port = session_cookie();
  broken_port.port = "443\r";
  EXPECT_EQ(cloud::format_lwp_cookies({broken, nameless, broken_comment, broken_port}),
            "#LWP-Cookies-2.0\n");
}

// Found by fuzzing: an empty comment read as one, written as none, so a
// file did not read the same after a save.
TEST(LwpCookieFile, AnEmptyCommentIsNone) {
  // Both spellings of an empty value are covered, the bare one and the quoted one.
  auto cookies = cloud::parse_lwp_cookies(
      "#LWP-Cookies-2.0\nSet-Cookie3: a=1; path=/; domain=h; comment=; commenturl=\"\"\n");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].comment, std::nullopt);
  EXPECT_EQ(cookies[0].comment_url, std::nullopt);
  auto again = cloud::parse_lwp_cookies(cloud::format_lwp_cookies(cookies));
  ASSERT_EQ(again.size(), 1u);
  expect_same(again[0], cookies[0]);
}

TEST(LwpCookieFile, DateForm) {
  EXPECT_EQ(cloud::lwp_time(0), "1970-01-01 00:00:00Z");
  EXPECT_EQ(cloud::lwp_time(Y2030), "2030-01-01 00:00:00Z");
  // A leap day in a century year: 2000 divides by 400, so it does have a 29 February.
  EXPECT_EQ(cloud::lwp_time(951825599), "2000-02-29 11:59:59Z");
  EXPECT_EQ(cloud::lwp_time(253402300799), "9999-12-31 23:59:59Z");
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // A missing zone means UTC, and an offset is taken off, so 01:00 at +0100 is midnight UTC.
  // Fractions of a second are dropped. Times before 1970, a month 13 and words after the date give
  // no value instead of a guess.
  const Case cases[] = {
      {"2030-01-01 00:00:00Z", Y2030},
      {"9999-12-31 23:59:59Z", 253402300799},
      {"2030-01-01 00:00:00", Y2030},
      {"2030-01-01", Y2030},
      {"2030-01-01T00:00:00Z", Y2030},
      {"20300101T000000Z", Y2030},
      {"2030-01-01 01:00:00 +0100", Y2030},
      {"2030-01-01 00:00:00.75Z", Y2030},
      {"  2030-01-01 00:00:00Z  ", Y2030},
      {"2030-13-01 00:00:00Z", std::nullopt},
      {"1969-12-31 23:59:59Z", std::nullopt},
      {"next year", std::nullopt},
      {"2030-01-01 00:00:00Z junk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud::parse_lwp_time(c.text), c.expected) << c.text;
}
