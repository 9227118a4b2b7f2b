/*
 * Checks how a CloudSession loads, saves and migrates its login cookies, and which request targets
 * it refuses. Each test has its own folder, and files that the session should find are written
 * before it is constructed, because construction is when the cookie file is loaded and an old
 * account file is taken over. Results are read from the jar and from the files left in the folder.
 * The clock is the real one, so expiries are set relative to now().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "cloud/cloud_session.hpp"
#include "cloud/lwp_cookie_file.hpp"
#include "common/errors.hpp"
#include "platform/environment.hpp"

namespace fs = std::filesystem;

namespace {

const std::string BASE = "https://cloud.tavix.localhost:47443";

// Owns a folder with a random suffix and deletes it with its content at the end of the scope. The
// tests declare it before the session, so the session is destroyed first and its folder
// afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("tavix-session-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// perms::all covers the nine read, write and execute bits, so set-ID and sticky bits do not
// disturb the comparison with 0600.
unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
}

// The cookie file is the user's alone where the system has modes for it.
void expect_owner_only(const fs::path& path) {
  if (!platform::IS_WINDOWS) {
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

std::int64_t now() {
  return cloud::unix_now();
}

// Without an expiry this makes a session cookie, marked discard; with one it makes a lasting
// cookie. Value and domain are the same for each, so the tests tell cookies apart by name.
cloud::Cookie cookie(std::string name, std::optional<std::int64_t> expires) {
  cloud::Cookie c;
  c.name = std::move(name);
  c.value = "v";
  c.domain = "cloud.tavix.localhost";
  c.expires = expires;
  c.discard = !expires;
  return c;
}

// Looks only at what live_cookies gives for the present time, so nullopt does not tell an expired
// cookie from one that was never there.
std::optional<cloud::Cookie> find(const CloudSession& session, const std::string& name) {
  for (auto& c : session.jar.live_cookies(now()))
    if (c.name == name) return c;
  return std::nullopt;
}

}  // namespace

TEST(CloudSession, BaseLosesEveryTrailingSlash) {
  TempDir dir;
  EXPECT_EQ(CloudSession(dir.path, BASE + "//").base, BASE);
  EXPECT_EQ(CloudSession(dir.path, BASE).base, BASE);
}

TEST(CloudSession, LoadsLiveAndSessionCookiesOnly) {
  TempDir dir;
  {
    CloudSession empty(dir.path, BASE);
    EXPECT_FALSE(empty.has_session());
  }
  EXPECT_FALSE(fs::exists(dir.path / "cloud-cookies.txt"));  // nothing until the first save

  // One cookie ran out ten seconds ago, one lasts another hour and one has no expiry at all; the
  // last two must be loaded.
  write(dir.path / "cloud-cookies.txt",
        cloud::format_lwp_cookies(
            {cookie("old", now() - 10), cookie("live", now() + 3600), cookie("s", std::nullopt)}));
  CloudSession session(dir.path, BASE);
  EXPECT_TRUE(session.has_session());
  EXPECT_FALSE(find(session, "old"));
  EXPECT_TRUE(find(session, "live"));
  EXPECT_TRUE(find(session, "s"));

  // The caller holds save_lock around save(), here and in the other direct save below.
  std::lock_guard lock(session.save_lock);
  session.save();
  auto saved = cloud::parse_lwp_cookies(read(session.cookie_file()));
  // The expired cookie is missing from the rewritten file as well, while the session cookie is
  // stored in spite of having no expiry.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].name, "live");
  EXPECT_EQ(saved[1].name, "s");
  EXPECT_FALSE(saved[1].expires);
}

TEST(CloudSession, DamagedCookieFileIsIgnored) {
  TempDir dir;
  write(dir.path / "cloud-cookies.txt", "\x00\xff garbage\nSet-Cookie3: a=1; domain=h; path=/\n");
  CloudSession session(dir.path, BASE);
  EXPECT_FALSE(session.has_session());
}

TEST(CloudSession, OnlyNamedUnexpiredCookiesAreALogin) {
  TempDir dir;
  CloudSession session(dir.path, BASE);
  session.jar.add(cookie("", std::nullopt));
  // The boundary counts as past: now() is read before has_session() runs, so this expiry is at
  // best the current second and still gives no login.
  session.jar.add(cookie("gone", now()));
  EXPECT_FALSE(session.has_session());
  session.jar.add(cookie("s", std::nullopt));
  EXPECT_TRUE(session.has_session());
}

TEST(CloudSession, SaveIsOwnerOnlyAndReplacesTheFile) {
  TempDir dir;
  fs::path file = dir.path / "cloud-cookies.txt";
  write(file, "#LWP-Cookies-2.0\n");
  // The old file is readable by others, so the owner-only mode expected later has to come from the
  // save and cannot be left over from before.
  fs::permissions(file, fs::perms(0644));
  write(dir.path / "cloud-cookies.txt.tmp", "left by a broken save");
  fs::permissions(dir.path / "cloud-cookies.txt.tmp", fs::perms(0666));
  CloudSession session(dir.path, BASE);
  session.jar.set_cookie(BASE + "/api/web/login", "k=v; Path=/; Secure; HttpOnly");
  {
    std::lock_guard lock(session.save_lock);
    session.save();
  }
  expect_owner_only(file);
  // The old sibling is no part of the save; nothing new is left beside the file.
  EXPECT_EQ(read(dir.path / "cloud-cookies.txt.tmp"), "left by a broken save");
  // Two entries are the cookie file and the .tmp file planted above; a temporary file left by the
  // save would make three.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2u);
  auto saved = cloud::parse_lwp_cookies(read(file));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "k");
}

TEST(CloudSessionMigration, TakesOverTheLoginWithEveryAttribute) {
  TempDir dir;
  // The account file gives this time with .9 added, and the cookie must expire at the whole
  // second: the fraction is cut off, not rounded up. The token holds a space, a slash, an equals
  // sign and a semicolon to show that it is carried over unchanged.
  std::int64_t tomorrow = now() + 86400;
  const std::string account = R"({"cookie": "tok en/=;", "csrf": "c", "expires_at": )" +
                              std::to_string(tomorrow) + ".9, \"other\": 1}";
  write(dir.path / "account-session.json", account);
  CloudSession session(dir.path, BASE);

  auto taken = find(session, "__Host-tavix_control");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->version, 0);
  EXPECT_EQ(taken->value, "tok en/=;");
  EXPECT_FALSE(taken->port);
  EXPECT_FALSE(taken->port_specified);
  // The domain is the host of BASE but is not marked as specified, which makes this a host-only
  // cookie. Together with secure and the path "/" that is what the __Host- prefix of the name
  // requires.
  EXPECT_EQ(taken->domain, "cloud.tavix.localhost");
  EXPECT_FALSE(taken->domain_specified);
  EXPECT_FALSE(taken->domain_initial_dot);
  EXPECT_EQ(taken->path, "/");
  EXPECT_TRUE(taken->path_specified);
  EXPECT_TRUE(taken->secure);
  EXPECT_EQ(taken->expires, tomorrow);
  EXPECT_FALSE(taken->discard);
  EXPECT_FALSE(taken->comment);
  EXPECT_FALSE(taken->comment_url);
  // An attribute without a value is kept as a key with nullopt, which differs from an empty
  // string.
  EXPECT_EQ(taken->rest,
            (std::map<std::string, std::optional<std::string>>{{"HttpOnly", std::nullopt}}));
  EXPECT_TRUE(session.has_session());
  EXPECT_EQ(session.jar.cookie_header(BASE + "/api/web/me"), "__Host-tavix_control=tok en/=;");

  // The migration copies the login: the marker appears, and the account file keeps its exact
  // content.
  EXPECT_EQ(read(dir.path / "legacy-account-migrated-v1"), "1");
  EXPECT_EQ(read(dir.path / "account-session.json"), account);
  expect_owner_only(session.cookie_file());
  auto saved = cloud::parse_lwp_cookies(read(session.cookie_file()));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].expires, tomorrow);

  // A second session over the same directory loads it and takes nothing.
  CloudSession again(dir.path, BASE);
  EXPECT_TRUE(again.has_session());
}

// Runs one account file per case through a new session and compares the cookie, the marker and the
// cookie file. The marker means that the question is settled, not that a login was found: an
// expired login or an empty csrf leaves a marker without a cookie, whereas input that cannot be
// interpreted, such as cut-off JSON or an expiry of "soon", leaves neither.
TEST(CloudSessionMigration, MarkerCases) {
  const std::string ahead = std::to_string(now() + 86400);
  const std::string past = std::to_string(now() - 5);
  auto login = [](const std::string& members) { return "{" + members + "}"; };
  const std::string good = R"("cookie": "tok", "csrf": "c", "expires_at": )" + ahead;
  struct Case {
    const char* what;
    std::optional<std::string> account;  // nullopt: no account file
    // These two are the expected outcome; the two below with defaults set up the folder before the
    // session starts.
    bool taken;
    bool marker;
    bool marker_before = false;
    bool live_cookie_before = false;
  };
  // An empty text, false, 0, an empty list and an empty object each count as no csrf, while the
  // number 1 is accepted. Expiry true counts as second 1, long past. The text 1e-400 is treated as
  // past too, but "inf" is an error and leaves no marker. In the last row a live cookie alone is
  // enough for the marker to be written, although the account file is not even JSON.
  const Case cases[] = {
      {"number in the future", login(good), true, true},
      {"decimal text in the future",
       login(R"("cookie": "tok", "csrf": 1, "expires_at": ")" + ahead + ".25\""), true, true},
      {"expiry in the past", login(R"("cookie": "tok", "csrf": "c", "expires_at": )" + past), false,
       true},
      {"expiry missing", login(R"("cookie": "tok", "csrf": "c")"), false, true},
      {"expiry null", login(R"("cookie": "tok", "csrf": "c", "expires_at": null)"), false, true},
      {"expiry true counts as 1", login(R"("cookie": "tok", "csrf": "c", "expires_at": true)"),
       false, true},
      {"expiry far beyond the file's dates",
       login(R"("cookie": "tok", "csrf": "c", "expires_at": 1e300)"), true, true},
      {"expiry text too small to hold",
       login(R"("cookie": "tok", "csrf": "c", "expires_at": "1e-400")"), false, true},
      {"csrf empty", login(R"("cookie": "tok", "csrf": "", "expires_at": )" + ahead), false, true},
      {"csrf missing", login(R"("cookie": "tok", "expires_at": )" + ahead), false, true},
      {"csrf false", login(R"("cookie": "tok", "csrf": false, "expires_at": )" + ahead), false,
       true},
      {"csrf 0", login(R"("cookie": "tok", "csrf": 0, "expires_at": )" + ahead), false, true},
      {"csrf empty list", login(R"("cookie": "tok", "csrf": [], "expires_at": )" + ahead), false,
       true},
      {"csrf empty object", login(R"("cookie": "tok", "csrf": {}, "expires_at": )" + ahead), false,
       true},
      {"cookie empty", login(R"("cookie": "", "csrf": "c", "expires_at": )" + ahead), false, true},
      {"cookie missing", login(R"("csrf": "c", "expires_at": )" + ahead), false, true},
      {"cookie not text", login(R"("cookie": 5, "csrf": "c", "expires_at": )" + ahead), false,
       false},
      {"expiry a list", login(R"("cookie": "tok", "csrf": "c", "expires_at": [1])"), false, false},
      {"expiry not a number", login(R"("cookie": "tok", "csrf": "c", "expires_at": "soon")"), false,
       false},
      {"expiry not finite", login(R"("cookie": "tok", "csrf": "c", "expires_at": "inf")"), false,
       false},
      {"not JSON", std::string("{\"cookie\": "), false, false},
      {"byte-order mark", "\xEF\xBB\xBF" + login(good), false, false},
      {"a JSON array", std::string("[1, 2]"), false, false},
      {"not UTF-8", login(R"("cookie": "t\xff", "csrf": "c", "expires_at": )" + ahead), false,
       false},
      {"no account file", std::nullopt, false, false},
      {"cookie with a line break is no login",
       login(R"("cookie": "a\r\nX-Injected: 1", "csrf": "c", "expires_at": )" + ahead), false,
       true},
      {"marker present: file never read", std::string("not even JSON"), false, true, true},
      {"marker present with a good file", login(good), false, true, true},
      {"live cookie present: file never read", std::string("not even JSON"), false, true, false,
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.account) write(dir.path / "account-session.json", *c.account);
    if (c.marker_before) write(dir.path / "legacy-account-migrated-v1", "x");
    if (c.live_cookie_before)
      write(dir.path / "cloud-cookies.txt",
            cloud::format_lwp_cookies({cookie("other", now() + 3600)}));
    CloudSession session(dir.path, BASE);
    // Asks for the migrated cookie by name, so the planted "other" cookie does not count as taken.
    EXPECT_EQ(find(session, "__Host-tavix_control").has_value(), c.taken) << c.what;
    EXPECT_EQ(fs::exists(dir.path / "legacy-account-migrated-v1"), c.marker) << c.what;
    // A marker planted beforehand holds "x", so the content is compared only where the session
    // wrote the marker itself.
    if (c.marker && !c.marker_before) {
      EXPECT_EQ(read(dir.path / "legacy-account-migrated-v1"), "1") << c.what;
    }
    // A migration that takes nothing must not create a cookie file either.
    EXPECT_EQ(fs::exists(dir.path / "cloud-cookies.txt"), c.taken || c.live_cookie_before)
        << c.what;
  }
}

TEST(CloudSessionMigration, AnAccountEntryThatIsNoFileIsLeftAlone) {
  TempDir dir;
  // A folder under the account file's name counts as no account. The constructor must not throw
  // over it, as that would fail the test.
  fs::create_directory(dir.path / "account-session.json");
  CloudSession session(dir.path, BASE);
  EXPECT_FALSE(fs::exists(dir.path / "legacy-account-migrated-v1"));
}

TEST(CloudSessionMigration, AFailedSaveLeavesNoMarkerButKeepsTheCookie) {
  TempDir dir;
  write(dir.path / "account-session.json",
        R"({"cookie": "tok", "csrf": "c", "expires_at": )" + std::to_string(now() + 86400) + "}");
  // A folder in the cookie file's place makes the save fail.
  fs::create_directories(dir.path / "cloud-cookies.txt" / "inside");
  CloudSession session(dir.path, BASE);
  EXPECT_TRUE(session.has_session());
  // The marker may only follow a successful save. With a marker but no saved cookie, the next
  // session would skip the account file and the login would be lost.
  EXPECT_FALSE(fs::exists(dir.path / "legacy-account-migrated-v1"));
}

TEST(CloudSession, RefusedTargetsNeverLeave) {
  TempDir dir;
  // The .invalid domain is reserved and never resolves, so a target that wrongly passes the check
  // still reaches no real host.
  CloudSession session(dir.path, "https://unreachable.invalid");
  struct Case {
    const char* target;
    const char* error;
  };
  // A clean path outside the supported ones is "unsupported"; a path that could be read in two
  // ways is "invalid". %2e%2E decodes to ".." and %5c to a backslash. "/api/other/../web/x" would
  // resolve to a supported path, yet its dot segment gets it refused. A missing or added final
  // slash is enough for no match.
  const Case cases[] = {
      {"/api/other", "Unsupported cloud endpoint"},
      {"/api/desktop/pair/status/", "Unsupported cloud endpoint"},
      {"/api/web", "Unsupported cloud endpoint"},
      {"/api/web/%2e%2E/x", "Invalid cloud path"},
      {"/api/web/..", "Invalid cloud path"},
      {"/api/web/a%5cb", "Invalid cloud path"},
      {"//host/api/web/x", "Invalid cloud path"},
      {"https://host/api/web/x", "Invalid cloud path"},
      {"/api/other/../web/x", "Invalid cloud path"},
  };
  for (const Case& c : cases) {
    // Only BadInput counts as the refusal. An attempt to connect that ends in another kind of
    // exception is not caught here and fails the test.
    try {
      session.request(c.target, "GET", std::nullopt, {});
      ADD_FAILURE() << c.target << " was sent";
    } catch (const BadInput& error) {
      EXPECT_STREQ(error.what(), c.error) << c.target;
    }
  }
}
