// The API route table driven in-process, over services of the test's own:
// which row answers, the network-mode gate before any handler, the 404 of
// the table's end, and what each route hands its service.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "fake_services.hpp"
#include "host/api_routes.hpp"
#include "host/desktop_build.hpp"
#include "host/services.hpp"
#include "updater/updater.hpp"

namespace {

// The refusals are compared as whole texts, so the spacing after the colon and the unescaped
// Chinese characters are part of what the tests hold fixed.
const std::string NETWORK_OFF = R"({"ok": false, "error": "请先开启联网"})";
const std::string UNKNOWN = R"({"ok": false, "error": "Unknown desktop endpoint"})";

// googletest builds a new fixture for each test, so each one starts with network mode off, an
// empty device list, no login and nothing recorded. The rows are called directly, without a socket
// or the frame around them.
class RouteTable : public ::testing::Test {
 protected:
  // The world has to stand before the services. make() runs while the members are initialised, and
  // the callbacks it hands out keep a pointer to the world. Members go in reverse order, so the
  // services are gone before the world they call into.
  FakeWorld world;
  Services services = world.make();
  // The limits under which routes read the body, one per read, and the
  // refusal of a body over them.
  std::vector<std::size_t> body_limits;
  std::vector<std::string> too_large_texts;

  // One request as the frame hands it over: target as on the request line,
  // and the headers the frame keeps for the routes.
  Reply call(const std::string& method, const std::string& target,
             std::optional<std::string> body = std::nullopt, net::Headers headers = {}) {
    // Only the query is split off and parsed here; the path goes on as split_url leaves it, next
    // to the untouched target that the account relay appends to the cloud's address.
    UrlParts parts = split_url(target);
    RouteRequest request{
        .method = method,
        .target = target,
        .path = parts.path,
        .query = parse_query(parts.query.value_or("")),
        .headers = std::move(headers),
        .body_reader =
            [this, body](std::size_t limit, std::string_view too_large) {
              // This runs only when a route asks for its body, so an empty body_limits proves that
              // none was read. The limit is noted but not enforced: a body of any length comes
              // back whole.
              body_limits.push_back(limit);
              // The text arrives as a view, so a copy is stored that outlives the call.
              too_large_texts.emplace_back(too_large);
              return body;
            },
    };
    // Nothing is caught here. What a handler throws reaches the test as it is, which lets tests
    // look for BadInput itself instead of an error reply.
    return route_api(request, services);
  }

  // Sets the flag on the service directly, so that switching it leaves no entry in body_limits as
  // a call of the route would.
  void network(bool on) { services.network_mode.set(on); }
};

struct Expected {
  const char* method;
  const char* target;
  int status;
  std::string body;
};

// These rows need neither network mode nor a login, so the whole table runs twice, once with the
// flag off and once with it on, and expects the same replies.
TEST_F(RouteTable, EachRowAnswersWithItsOwnReply) {
  const Json info{{"ok", true},
                  {"app", APP_NAME},
                  {"version", APP_VERSION},
                  {"frontend_version", FRONTEND_VERSION},
                  {"channel", RELEASE_CHANNEL},
                  {"published", true}};
  // The limits the console checks against before it sends anything.
  const Json limits{{"ok", true},
                    {"relay_request_bytes", MAX_LAN_BODY},
                    {"relay_answer_bytes", MAX_LAN_BODY},
                    {"request_body_bytes", MAX_BODY}};
  // The texts of the status and details rows are taken here, before any call. Matching them again
  // in the second pass shows that the dismiss row and the other calls in between did not change
  // them.
  const Expected cases[] = {
      {"GET", "/api/app/network-mode", 200, R"({"ok": true, "enabled": false})"},
      {"POST", "/api/app/keepalive", 200, json_line(Json{{"ok", true}, {"version", APP_VERSION}})},
      {"GET", "/api/app/keepalive?x=1", 200,
       json_line(Json{{"ok", true}, {"version", APP_VERSION}})},
      {"GET", "/api/app/info", 200, json_line(info)},
      {"GET", "/api/app/limits", 200, json_line(limits)},
      {"GET", "/api/app/limits?x=1", 200, json_line(limits)},
      {"GET", "/api/app/update/status", 200, services.updater->status().body},
      {"GET", "/api/app/update/details", 200, services.updater->details().body},
      {"POST", "/api/app/update/details/dismiss", 200, R"({"ok": true})"},
      {"POST", "/api/app/exit", 200, R"({"ok": true, "closing": true})"},
      {"POST", "/api/local/discovery/stop", 200, R"({"ok": true})"},
      {"GET", "/api/local/wifi", 200, json_line(world.wifi)},
      {"GET", "/api/local/device-list", 200,
       R"({"ok": true, "version": 0, "devices": [], "forgotten": []})"},
      // No login: both shortcuts answer here, whatever network mode says.
      {"GET", "/api/web/session", 200, R"({"ok": true, "logged_in": false, "desktop": true})"},
      {"POST", "/api/web/logout", 200, R"({"ok": true})"},
  };
  // The exit row does not cut the loop short: a route only names what should follow in `after`,
  // and nobody acts on it here.
  for (bool on : {false, true}) {
    network(on);
    for (const Expected& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target + (on ? " (network on)" : ""));
      Reply reply = call(c.method, c.target);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.content_type, JSON_TYPE);
      // Network mode's own reply tells the flag as it is.
      EXPECT_EQ(reply.body, std::string(c.target) == "/api/app/network-mode" && on
                                ? R"({"ok": true, "enabled": true})"
                                : c.body);
      // Only the exit ends the host, once its reply is out.
      EXPECT_EQ(reply.after, std::string(c.target) == "/api/app/exit" ? AfterReply::EndHost
                                                                      : AfterReply::Nothing);
    }
  }
  EXPECT_TRUE(body_limits.empty()) << "a route read a body it has no use for";
  // Both passes count. Even with the network on, the session and logout rows must not reach the
  // cloud while there is no login.
  EXPECT_TRUE(world.cloud_requests.empty());
  // Status and details tell what the updater already knows; reading them must not start a check.
  EXPECT_TRUE(world.update_fetched.empty());
}

TEST_F(RouteTable, WithoutNetworkModeTheGateAnswersBeforeAnyHandler) {
  // Without a login the logout row would be answered on the spot with 200 and never meet the gate.
  // The cookie goes straight into the jar, so no cloud request is recorded for it.
  FakeWorld::log_in(*services.cloud);
  // With an update on offer an install has something to start, so the empty `started` below really
  // speaks for the gate.
  world.offer_update();
  // POST on the session path is gated although GET is not: the shortcut belongs to the GET alone.
  const Expected gated[] = {
      {"GET", "/api/app/update/check?force=1", 409, NETWORK_OFF},
      {"POST", "/api/app/update/install", 409, NETWORK_OFF},
      {"POST", "/api/web/logout", 409, NETWORK_OFF},  // a login: no shortcut
      {"POST", "/api/web/session", 409, NETWORK_OFF},
      {"POST", "/api/web/account/profile", 409, NETWORK_OFF},
      {"GET", "/api/desktop/pair/status", 409, NETWORK_OFF},
  };
  for (const Expected& c : gated) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Reply reply = call(c.method, c.target, std::string(R"({"version": "99.0.0"})"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.after, AfterReply::Nothing);
  }
  EXPECT_TRUE(body_limits.empty()) << "the gate comes before the body";
  EXPECT_TRUE(world.cloud_requests.empty());
  EXPECT_TRUE(world.update_fetched.empty());
  EXPECT_TRUE(world.started.empty());

  // Switched on by the console, the same rows reach their services.
  EXPECT_EQ(call("POST", "/api/app/network-mode", std::string(R"({"enabled": true})")).body,
            R"({"ok": true, "enabled": true})");
  // The same rows again, now without bodies. Only the 409 has to be gone; what each service makes
  // of the request is left to other tests.
  for (const Expected& c : gated) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " (network on)");
    EXPECT_NE(call(c.method, c.target).status, 409);
  }
  // Four of the six rows go to the account cloud: logout, session, profile and pair status. The
  // check and the install ask the update cloud, which keeps its own record in update_fetched.
  EXPECT_EQ(world.cloud_requests.size(), 4u);
  // The session shortcut looks at network mode first: while it is off no
  // login takes the request to the cloud.
  network(false);
  EXPECT_EQ(call("GET", "/api/web/session").body,
            R"({"ok": true, "logged_in": false, "desktop": true})");
  // Still four, so the last session reply was made without asking the cloud.
  EXPECT_EQ(world.cloud_requests.size(), 4u);
  EXPECT_FALSE(world.update_fetched.empty());
}

// Network mode is on and a login exists, so neither the gate's 409 nor a missing login can be the
// reason for a refusal.
TEST_F(RouteTable, PathsAndMethodsThatNoRowTakesEndInThe404) {
  network(true);
  FakeWorld::log_in(*services.cloud);
  // The list mixes wrong methods, trailing slashes, bare prefixes and one path too many. `%69` is
  // an encoded `i`: /api/app/%69nfo would be /api/app/info if paths were decoded before the
  // comparison, and the 404 shows that they are not.
  const char* unknown[][2] = {
      {"POST", "/api/app/info"},
      {"POST", "/api/app/limits"},
      {"GET", "/api/app/limits/"},
      {"GET", "/api/app/exit"},
      {"POST", "/api/app/update/check"},
      {"GET", "/api/app/update/install"},
      {"POST", "/api/app/update/status"},
      {"GET", "/api/app/update/details/dismiss"},
      {"GET", "/api/local/discovery/stop"},
      {"POST", "/api/local/discovery"},
      {"POST", "/api/local/wifi"},
      {"POST", "/api/health"},
      {"GET", "/api/app/info/"},
      {"GET", "/api/app/%69nfo"},
      {"GET", "/api/web"},
      {"GET", "/api/desktop/pair"},
      {"GET", "/api/desktop/pair/status/"},
      {"GET", "/api/"},
      {"GET", "/api/local/device-list/entry"},
      {"POST", "/api/local/device-list/"},
  };
  for (const auto& [method, target] : unknown) {
    SCOPED_TRACE(std::string(method) + " " + target);
    Reply reply = call(method, target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, UNKNOWN);
  }
  EXPECT_TRUE(body_limits.empty());
  EXPECT_TRUE(world.cloud_requests.empty());
}

TEST_F(RouteTable, AccountFamilyRelaysEveryOtherWebPathWhateverTheMethod) {
  network(true);
  FakeWorld::log_in(*services.cloud);
  // Status 201 and, below, a gbk charset are values the host's own replies in these tests do not
  // use, so finding them in a reply shows that it was passed through and not rebuilt.
  world.cloud_answer = FakeWorld::answer(201, R"({"ok": true, "id": 7})");
  world.cloud_answer.headers = {{"Content-Type", "application/json; charset=gbk"}};
  const net::Headers headers{{"Content-Type", "application/json"}, {"X-Tavix-CSRF", "c1"}};
  // With a login the shortcuts pass, and the method rows of other paths
  // are no obstacle either.
  const char* relayed[][2] = {
      {"GET", "/api/web/session"},   {"POST", "/api/web/logout"},
      {"GET", "/api/web/logout"},    {"POST", "/api/web/session?a=%20b"},
      {"GET", "/api/web/devices/3"}, {"POST", "/api/desktop/pair/status"},
  };
  for (const auto& [method, target] : relayed) {
    SCOPED_TRACE(std::string(method) + " " + target);
    // Both records are emptied for each row, since the checks below expect exactly one read and
    // one request.
    world.cloud_requests.clear();
    body_limits.clear();
    Reply reply = call(method, target, std::string(R"({"n": 1})"), headers);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, R"({"ok": true, "id": 7})");
    EXPECT_EQ(reply.content_type, "application/json; charset=gbk");
    // One read under the general limit, for GET rows as well: the relay passes a body on whatever
    // the method.
    EXPECT_EQ(body_limits, std::vector<std::size_t>{MAX_BODY});
    // An assertion that stops the test, because the next line takes the first element.
    ASSERT_EQ(world.cloud_requests.size(), 1u);
    const net::Request& sent = world.cloud_requests[0];
    EXPECT_EQ(sent.method, method);
    // The target is appended as it came. For /api/web/session?a=%20b the `%20` must arrive still
    // encoded, not as a space.
    EXPECT_EQ(sent.url, FakeWorld::cloud_base() + target);
    EXPECT_EQ(sent.body, std::optional<std::string>(R"({"n": 1})"));
    EXPECT_EQ(net::find_header(sent.headers, "Content-Type"), "application/json");
    EXPECT_EQ(net::find_header(sent.headers, "X-Tavix-CSRF"), "c1");
  }
}

TEST_F(RouteTable, NetworkModeIsOnOnlyForTheValueTrue) {
  struct Case {
    std::optional<std::string> body;
    bool enabled;
  };
  // Each refused value follows a `true`, so the flag has to go from on to off. Were it off
  // already, a value that was merely ignored would look the same. An empty object and a missing
  // body switch it off too.
  const Case cases[] = {
      {R"({"enabled": true})", true}, {R"({"enabled": "true"})", false},
      {R"({"enabled": true})", true}, {R"({"enabled": 1})", false},
      {R"({"enabled": true})", true}, {"{}", false},
      {R"({"enabled": true})", true}, {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.value_or("no body"));
    Reply reply = call("POST", "/api/app/network-mode", c.body);
    EXPECT_EQ(reply.body, json_line(Json{{"ok", true}, {"enabled", c.enabled}}));
    EXPECT_EQ(services.network_mode.on(), c.enabled);
    // A GET reads the flag and changes nothing.
    EXPECT_EQ(call("GET", "/api/app/network-mode", std::string("{}")).body, reply.body);
  }
  // Eight cases give eight entries: one read for each POST and none for the GET after it. This has
  // to be checked here, before the calls below add more reads.
  EXPECT_EQ(body_limits, std::vector<std::size_t>(std::size(cases), 1024));
  EXPECT_EQ(too_large_texts, std::vector<std::string>(std::size(cases), "Request body too large"));
  // A body that is JSON but no object is a failure and leaves the flag.
  try {
    call("POST", "/api/app/network-mode", std::string("[true]"));
    ADD_FAILURE() << "a list was taken";
  } catch (const BadInput&) {
    // Handlers are tried in order, so BadInput has to be named before std::runtime_error to be
    // told apart from it.
    ADD_FAILURE() << "valid JSON refused as bad input";
  } catch (const std::runtime_error&) {
  }
  // Text that does not parse is bad input, unlike the list above, which parses but has the wrong
  // shape.
  EXPECT_THROW(call("POST", "/api/app/network-mode", std::string("{")), BadInput);
  EXPECT_FALSE(services.network_mode.on());
}

TEST_F(RouteTable, DiscoveryTakesItsQuery) {
  // No broadcast is ever answered in this world, so a device is found only when its address is
  // probed and stands in this table.
  world.devices = {{"192.168.77.20", "KPTW4-000000000014"}};
  // The first non-empty `ips` counts; addresses outside private networks
  // are never probed.
  Reply reply = call("GET", "/api/local/discovery?ips=&ips=192.168.77.20,8.8.8.8&ips=10.0.0.9");
  EXPECT_EQ(reply.status, 200);
  Json found = parse_json(reply.body);
  EXPECT_EQ(found["devices"],
            Json::array({discovery::device_record("KPTW4-000000000014", "192.168.77.20")}));
  EXPECT_EQ(found["interfaces"], Json::array({"192.168.77.1"}));
  EXPECT_EQ(world.probed, std::vector<std::string>{"192.168.77.20"});

  // legacy=1 adds the /24 of the seed.
  world.probed.clear();
  call("GET", "/api/local/discovery?legacy=1&seed=10.1.2.3");
  EXPECT_EQ(world.probed.size(), 254u);
  EXPECT_TRUE(body_limits.empty());
}

TEST_F(RouteTable, DeviceRelayJudgesTheTargetBeforeTheBody) {
  // One fault in each target: a public address, a path the relay does not allow, and no address at
  // all. All three get the same text.
  for (const char* target :
       {"/api/local/device?ip=8.8.8.8&path=/status",
        "/api/local/device?ip=192.168.77.20&path=/etc/passwd", "/api/local/device?path=/status"}) {
    SCOPED_TRACE(target);
    try {
      call("POST", target, std::string("x"));
      ADD_FAILURE() << "relayed";
    } catch (const BadInput& error) {
      EXPECT_STREQ(error.what(), "Private device endpoint required");
    }
  }
  // The three refusals came before any read, so a large upload to a wrong target is not taken in
  // first.
  EXPECT_TRUE(body_limits.empty());
  EXPECT_TRUE(world.relayed.empty());

  Reply reply = call("POST", "/api/local/device?ip=192.168.77.20&path=/upload%3Fslot%3D2",
                     std::string("image"), {{"Content-Type", "image/png"}});
  EXPECT_EQ(reply.body, "pong");
  EXPECT_EQ(reply.content_type, "text/plain");
  call("GET", "/api/local/device?ip=192.168.77.20&path=/status");
  ASSERT_EQ(world.relayed.size(), 2u);
  EXPECT_EQ(world.relayed[0].device.address, "192.168.77.20");
  // `%3F` and `%3D` are decoded once, with the host's own query, so the device gets a target with
  // a query of its own: /upload?slot=2.
  EXPECT_EQ(world.relayed[0].device.target, "/upload?slot=2");
  EXPECT_EQ(world.relayed[0].method, "POST");
  EXPECT_EQ(world.relayed[0].content_type, "image/png");
  EXPECT_EQ(world.relayed[0].body, std::optional<std::string>("image"));
  // Without a type of its own the body goes as bytes.
  EXPECT_EQ(world.relayed[1].method, "GET");
  EXPECT_EQ(world.relayed[1].content_type, "application/octet-stream");
  // Two entries for the two relayed calls; the GET reads its body under the same limit although it
  // has none.
  EXPECT_EQ(body_limits, (std::vector<std::size_t>{MAX_LAN_BODY, MAX_LAN_BODY}));
  // The console refuses files by what the host tells; it must be what the
  // relay reads under.
  Json told = parse_json(call("GET", "/api/app/limits").body);
  EXPECT_EQ(told["relay_request_bytes"], body_limits[0]);
}

TEST_F(RouteTable, DeviceListRoutesReadTheirBodiesUnderLimitsAndTextsOfTheirOwn) {
  Reply entry =
      call("POST", "/api/local/device-list/entry",
           std::string(R"({"device_id": "KPTW4-0123456789AB", "fields": {"name": "Hall"}})"));
  EXPECT_EQ(entry.status, 200);
  Json changed = parse_json(entry.body);
  EXPECT_EQ(changed["version"], 1);
  EXPECT_EQ(changed["device"]["name"], "Hall");
  // The time comes from the list's clock, which stands still in this world, so the exact value can
  // be expected.
  EXPECT_EQ(changed["device"]["added"], FakeWorld::DEVICE_LIST_NOW);

  // `version` names the list that the page had read. The entry above moved the list from 0 to 1,
  // so this text fits once and makes it 2. Sent again it still says 1 and is refused with 409.
  const std::string list = R"({"version": 1, "devices": [], "forgotten": ["KPTW4-0123456789AB"]})";
  Reply replaced = call("POST", "/api/local/device-list", list);
  EXPECT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.body,
            R"({"ok": true, "version": 2, "devices": [], "forgotten": ["KPTW4-0123456789AB"]})");
  EXPECT_EQ(call("GET", "/api/local/device-list").body, replaced.body);
  // A page that read the list before the change cannot undo it.
  Reply stale = call("POST", "/api/local/device-list", list);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, json_line(error_reply(messages::LIST_CHANGED_ELSEWHERE)));

  // Three POSTs, three reads: the stale list is read as well, since its version is inside the
  // body. The GET in between adds nothing.
  EXPECT_EQ(body_limits,
            (std::vector<std::size_t>{device_list::MAX_ENTRY_BODY, device_list::MAX_LIST_BODY,
                                      device_list::MAX_LIST_BODY}));
  EXPECT_EQ(too_large_texts, std::vector<std::string>(3, messages::LIST_TOO_LARGE));
}

TEST_F(RouteTable, UpdateCheckIsForcedOnlyByTheFirstNonEmptyForce) {
  network(true);
  world.offer_update();
  struct Case {
    const char* target;
    bool asks_the_cloud;
  };
  // The order matters, as each row finds the cache the rows before it left. `force=&force=1` skips
  // the empty value and takes 1, while `force=yes&force=1` stops at `yes`, which does not force.
  const Case cases[] = {
      {"/api/app/update/check", true},  // nothing cached yet
      {"/api/app/update/check", false},
      {"/api/app/update/check?force=0", false},
      {"/api/app/update/check?force=&force=1", true},
      {"/api/app/update/check?force=yes&force=1", false},
      {"/api/app/update/check?force=1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    world.update_fetched.clear();
    Reply reply = call("GET", c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(parse_json(reply.body)["update_available"], true);
    // One fetch is the check alone; the package is not downloaded until an install.
    EXPECT_EQ(world.update_fetched.size(), c.asks_the_cloud ? 1u : 0u);
  }
  EXPECT_EQ(parse_json(call("GET", "/api/app/update/status").body)["state"], "available");
}

TEST_F(RouteTable, AStartedInstallEndsTheHostEvenWithoutItsReply) {
  network(true);
  // Nothing newer: the host goes on.
  world.update_answers[world.update_check_url] =
      json_line(Json{{"ok", true}, {"latest_version", APP_VERSION}});
  Reply none = call("POST", "/api/app/update/install");
  EXPECT_EQ(none.after, AfterReply::Nothing);
  EXPECT_TRUE(world.started.empty());

  // Replaces the answer at the check URL, so the next install finds 99.0.0 and a package whose
  // size and SHA-256 match what the world serves.
  world.offer_update();
  Reply started = call("POST", "/api/app/update/install", std::string(R"({"version": "99.0.0"})"));
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"ok": true, "installing": true, "latest_version": "99.0.0"})");
  // Stronger than the EndHost of the exit row: the installer is already started, so the host has
  // to end even if the reply cannot be delivered.
  EXPECT_EQ(started.after, AfterReply::EndHostAnyway);
  // Only the command line is recorded; no program runs.
  EXPECT_EQ(world.started.size(), 1u);
  // Both installs read their body, also the first, which had none and found nothing newer.
  EXPECT_EQ(body_limits, std::vector<std::size_t>(2, desktop_updater::INSTALL_BODY_LIMIT));
}

}  // namespace
