/*
 * Runs LAN discovery against a network held in memory. FakeLan builds a Setup whose transport
 * hands out queued datagrams and whose identity reader looks addresses up in a map, so a test
 * decides who answers the broadcast and who answers the sweep. Fill own, identities and the queued
 * answers before discover() starts, because the callbacks then read them from other threads. Tests
 * that stop a run or start a second one first wait for a sent probe or for the probe counter, so
 * that they act on a discovery already under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "lan/discovery.hpp"

using namespace std::chrono_literals;
using discovery::Datagram;

namespace {

// Carries no http_port, so each test that accepts it also shows that the port may be left out.
const char* const ANSWER_A =
    R"({"protocol": "tavix-discovery-v1", "device_id": "KPTW4-00000000000A"})";

// The ID is pasted in without escaping, so it must not contain a quote or a backslash.
std::string answer_for(const std::string& id) {
  return R"({"protocol": "tavix-discovery-v1", "http_port": 80, "device_id": ")" + id + "\"}";
}

// Pads to twelve upper-case hex digits: 127 gives KPTW4-00000000007F.
std::string id_number(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "KPTW4-%012X", n);
  return text;
}

// Hands out queued datagrams, then waits like a quiet network.
class FakeTransport : public discovery::Transport {
 public:
  // Kept apart from the transport because open_transport gives the transport away; the test holds
  // its own reference and can still read what was sent after the discovery is gone. The lock
  // guards the other three members while a discovery runs.
  struct Shared {
    std::mutex lock;
    std::vector<std::string> sent_to;
    std::vector<std::string> sent_bytes;
    std::deque<Datagram> queued;
  };
  explicit FakeTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Both lists grow under one lock, so the same index in sent_to and sent_bytes describes the same
  // datagram.
  void send(const std::string& address, std::uint16_t port, std::string_view bytes) override {
    std::lock_guard lock(shared_->lock);
    shared_->sent_to.push_back(address + ":" + std::to_string(port));
    shared_->sent_bytes.emplace_back(bytes);
  }
  // A queued datagram comes back without any delay; only an empty queue costs the full wait.
  std::optional<Datagram> receive(std::chrono::milliseconds wait) override {
    {
      std::lock_guard lock(shared_->lock);
      if (!shared_->queued.empty()) {
        Datagram next = shared_->queued.front();
        shared_->queued.pop_front();
        return next;
      }
    }
    // Sleeps after the lock is released, so probe_sent() can look at the sent list meanwhile.
    std::this_thread::sleep_for(wait);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The callbacks made by setup() capture this, so a FakeLan must outlive every Discovery built from
// it. The tests declare it first for that reason.
struct FakeLan {
  std::shared_ptr<FakeTransport::Shared> udp = std::make_shared<FakeTransport::Shared>();
  std::vector<std::string> own;
  // Sweep answers by address; every probe is counted. A probe takes
  // probe_time unless cancelled, like a device that trickles its answer.
  std::map<std::string, std::string> identities;
  std::chrono::milliseconds probe_time{0};
  // Atomic because several sweep workers raise it while the test thread polls it.
  std::atomic<int> probes{0};
  std::mutex probed_lock;
  std::vector<std::string> probed;

  // Takes no lock: call it before the discovery starts, not while one is receiving.
  void answer(const std::string& sender, const std::string& bytes) {
    udp->queued.push_back(Datagram{sender, bytes});
  }

  // A discovery runs once its probe is out.
  bool probe_sent() {
    return eventually([this] {
      std::lock_guard lock(udp->lock);
      return !udp->sent_to.empty();
    });
  }

  // The window is real time: long enough by default that a sanitizer build
  // on a busy machine reads every queued answer within it.
  discovery::Setup setup(std::chrono::milliseconds window = 1s) {
    discovery::Setup s;
    s.networks = [this] { return own; };
    // Every transport opened shares the one udp state, so a later discovery adds its sends to the
    // same lists and reads what is left in the same queue.
    s.open_transport = [this] { return std::make_unique<FakeTransport>(udp); };
    // Counts and notes the address before any waiting, so a probe that is cancelled halfway counts
    // as well. An address missing from identities gives no record, like a host that is no device.
    s.read_identity = [this](const std::string& address,
                             const discovery::Cancelled& cancelled) -> std::optional<Json> {
      ++probes;
      {
        std::lock_guard lock(probed_lock);
        probed.push_back(address);
      }
      auto end = std::chrono::steady_clock::now() + probe_time;
      // Asks for cancellation about every 5 ms, which lets a probe of 60 s end promptly. With a
      // probe_time of zero the loop is never entered.
      while (std::chrono::steady_clock::now() < end) {
        if (cancelled()) return std::nullopt;
        std::this_thread::sleep_for(5ms);
      }
      auto it = identities.find(address);
      if (it == identities.end()) return std::nullopt;
      return discovery::device_record(it->second, address);
    };
    s.timing.listen_window = window;
    s.timing.receive_wait = 20ms;
    return s;
  }
};

// The order of the pairs matters, since JSON arrays are equal only element by element.
Json records(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  Json list = Json::array();
  for (const auto& [id, ip] : pairs) list.push_back(discovery::device_record(id, ip));
  return list;
}

}  // namespace

TEST(DiscoveryAnswer, EachTestRejectsOnItsOwn) {
  struct Case {
    const char* what;
    std::string sender;
    std::string bytes;
    bool accepted;
  };
  // The rejected rows keep a well-formed ID wherever the ID is not the point, so the rejection has
  // to come from the named flaw. The "port 80.0" row shows two things: the port is compared as a
  // number, and the ID is found under a key other than device_id. A null port is refused although
  // an absent one is fine.
  const Case cases[] = {
      {"valid", "192.168.77.10", ANSWER_A, true},
      {"port 80", "192.168.77.10", answer_for("KPTW4-00000000000A"), true},
      {"port 80.0", "192.168.77.10",
       R"({"protocol": "tavix-discovery-v1", "http_port": 80.0, "dev": "KPTW4-00000000000A"})",
       true},
      {"public sender", "203.0.113.5", ANSWER_A, false},
      {"broadcast sender", "192.168.77.255", ANSWER_A, false},
      {"invalid UTF-8", "192.168.77.10",
       "{\"protocol\": \"tavix-discovery-v1\", \"name\": \"\xFF\", \"device_id\": "
       "\"KPTW4-00000000000A\"}",
       false},
      {"byte-order mark", "192.168.77.10", std::string("\xEF\xBB\xBF") + ANSWER_A, false},
      {"not JSON", "192.168.77.10", "Device: KPTW4-00000000000A", false},
      {"array", "192.168.77.10", std::string("[") + ANSWER_A + "]", false},
      {"other protocol", "192.168.77.10",
       R"({"protocol": "tavix-discovery-v2", "device_id": "KPTW4-00000000000A"})", false},
      {"no protocol", "192.168.77.10", R"({"device_id": "KPTW4-00000000000A"})", false},
      {"port 81", "192.168.77.10",
       R"({"protocol": "tavix-discovery-v1", "http_port": 81, "device_id": "KPTW4-00000000000A"})",
       false},
      {"port as text", "192.168.77.10",
       R"({"protocol": "tavix-discovery-v1", "http_port": "80", "device_id": "KPTW4-00000000000A"})",
       false},
      {"port null", "192.168.77.10",
       R"({"protocol": "tavix-discovery-v1", "http_port": null, "device_id": "KPTW4-00000000000A"})",
       false},
      {"no ID", "192.168.77.10", R"({"protocol": "tavix-discovery-v1", "device_id": "KPTW4-1"})",
       false},
  };
  for (const auto& c : cases) {
    auto record = discovery::device_from_answer(Datagram{c.sender, c.bytes});
    EXPECT_EQ(record.has_value(), c.accepted) << c.what;
    // The expected address is the datagram's sender, as the answer itself carries none. The
    // condition also keeps a missing record from being dereferenced.
    if (record && c.accepted) {
      EXPECT_EQ(*record, discovery::device_record("KPTW4-00000000000A", c.sender));
    }
  }
}

TEST(DiscoveryTargets, LimitedBroadcastAndEachOwnNetworkOnce) {
  EXPECT_EQ(discovery::broadcast_targets({}), (std::vector<std::string>{"255.255.255.255"}));
  EXPECT_EQ(discovery::broadcast_targets({"192.168.1.5", "192.168.1.9", "10.0.0.3"}),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.0.0.255"}));
}

TEST(DiscoveryCandidates, KnownAddressesAndTheLegacyRange) {
  std::vector<std::string> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back("10.0.1." + std::to_string(i));
  auto first32 = std::vector<std::string>(forty.begin(), forty.begin() + 32);
  EXPECT_EQ(discovery::sweep_candidates(forty, false, "", {}), first32);
  // repeats do not use up the 32
  auto doubled = forty;
  doubled.insert(doubled.begin() + 1, "10.0.1.1");
  EXPECT_EQ(discovery::sweep_candidates(doubled, false, "", {}), first32);

  // Unusable entries are dropped, not repaired: the leading space is not trimmed away, and the
  // public, empty and .0 addresses go too.
  EXPECT_EQ(discovery::sweep_candidates(
                {"192.168.1.2", " 192.168.1.3", "8.8.8.8", "", "192.168.1.0"}, false, "", {}),
            (std::vector<std::string>{"192.168.1.2"}));
  // With the legacy flag off, a usable seed and an own address still add no range.
  EXPECT_TRUE(discovery::sweep_candidates({""}, false, "192.168.1.7", {"192.168.1.5"}).empty());

  // legacy without a usable seed or own address: only the known addresses
  EXPECT_EQ(discovery::sweep_candidates({"10.0.0.9"}, true, "", {}),
            (std::vector<std::string>{"10.0.0.9"}));

  // a seed ending in 0 is no address: the first own address is the base
  auto range = discovery::sweep_candidates({""}, true, "192.168.9.0", {"192.168.1.5", "10.0.0.1"});
  ASSERT_EQ(range.size(), 253u);
  EXPECT_EQ(range.front(), "192.168.1.1");
  // Indexes 0 to 3 hold .1 to .4; .5 is skipped, so index 4 is .6.
  EXPECT_EQ(range[4], "192.168.1.6");
  EXPECT_EQ(range.back(), "192.168.1.254");

  // the seed's /24, without own addresses in the range, but an own address
  // given as known stays, and repeats are dropped
  auto seeded =
      discovery::sweep_candidates({"10.0.0.7", "10.0.0.1"}, true, "10.0.0.200", {"10.0.0.1"});
  // Two known addresses come first, then .2 to .254 without .7, which are 252 more.
  ASSERT_EQ(seeded.size(), 254u);
  EXPECT_EQ(seeded[0], "10.0.0.7");
  EXPECT_EQ(seeded[1], "10.0.0.1");
  EXPECT_EQ(seeded[2], "10.0.0.2");
  EXPECT_EQ(std::count(seeded.begin(), seeded.end(), "10.0.0.7"), 1);

  // 32 known outside the base, one own address inside: 222 of the /24's 253
  std::vector<std::string> outside;
  for (int i = 1; i <= 32; ++i) outside.push_back("172.16.0." + std::to_string(i));
  auto capped = discovery::sweep_candidates(outside, true, "", {"192.168.77.1"});
  // The whole list stops at 254 entries. After the 32 known ones, 222 range addresses starting at
  // .2 end at .223.
  ASSERT_EQ(capped.size(), 254u);
  EXPECT_EQ(capped[32], "192.168.77.2");
  EXPECT_EQ(capped.back(), "192.168.77.223");
}

TEST(Discovery, UdpAnswersFillTheReplyInOrder) {
  FakeLan lan;
  lan.own = {"192.168.77.1"};
  lan.answer("192.168.77.10", ANSWER_A);
  lan.answer("192.168.77.11", answer_for("RS-QVWT4-00000000000B"));
  lan.answer("203.0.113.5", answer_for("KPTW4-00000000000C"));
  lan.answer("192.168.77.12", answer_for("KPTW4-00000000000A"));  // A again, elsewhere
  // Device A answers twice: its record takes the later address, .12, but keeps its first place
  // ahead of B. The answer from the public address leaves no record.
  Json reply = discovery::Discovery(lan.setup()).discover(false, {""}, "");
  EXPECT_EQ(reply.dump(), Json({{"devices", records({{"KPTW4-00000000000A", "192.168.77.12"},
                                                     {"RS-QVWT4-00000000000B", "192.168.77.11"}})},
                                {"interfaces", {"192.168.77.1"}},
                                {"legacyFallbackAvailable", true}})
                              .dump());
  EXPECT_EQ(lan.udp->sent_to,
            (std::vector<std::string>{"255.255.255.255:40404", "192.168.77.255:40404"}));
  EXPECT_EQ(lan.udp->sent_bytes[0], "TAVIX_DISCOVER_V1");
  // An empty known address without the legacy flag gives the sweep no candidates.
  EXPECT_EQ(lan.probes, 0);
}

TEST(Discovery, NoOwnAddressProbesOnlyTheLimitedBroadcast) {
  FakeLan lan;
  Json reply = discovery::Discovery(lan.setup()).discover(false, {""}, "");
  EXPECT_EQ(lan.udp->sent_to, (std::vector<std::string>{"255.255.255.255:40404"}));
  // A missing field would read as null, which does not equal an empty array, so this also checks
  // that the field is there.
  EXPECT_EQ(reply["interfaces"], Json::array());
  EXPECT_EQ(reply["devices"], Json::array());
  EXPECT_EQ(lan.probes, 0);
}

TEST(Discovery, UdpPhaseHoldsAtMost128Records) {
  FakeLan lan;
  for (int i = 0; i < 130; ++i)
    lan.answer("10.0.0." + std::to_string(i % 250 + 1), answer_for(id_number(i)));
  lan.answer("10.0.0.99", answer_for(id_number(0)));  // a held device, once full
  Json devices = discovery::Discovery(lan.setup()).discover(false, {""}, "")["devices"];
  ASSERT_EQ(devices.size(), 128u);
  EXPECT_EQ(devices[0], discovery::device_record(id_number(0), "10.0.0.1"));
  EXPECT_EQ(devices[127]["device_id"], id_number(127));
}

TEST(Discovery, SweepReplacesTheUdpRecordInItsPlace) {
  FakeLan lan;
  lan.own = {"192.168.77.1"};
  lan.answer("192.168.77.10", ANSWER_A);
  lan.answer("192.168.77.11", answer_for("KPTW4-00000000000B"));
  // The sweep finds A at .20 after UDP reported it at .10. The record changes its address but
  // stays first, while D, unknown until then, goes to the end.
  lan.identities["192.168.77.20"] = "KPTW4-00000000000A";
  lan.identities["192.168.77.21"] = "KPTW4-00000000000D";
  Json reply =
      discovery::Discovery(lan.setup()).discover(false, {"192.168.77.20", "192.168.77.21"}, "");
  EXPECT_EQ(reply["devices"], records({{"KPTW4-00000000000A", "192.168.77.20"},
                                       {"KPTW4-00000000000B", "192.168.77.11"},
                                       {"KPTW4-00000000000D", "192.168.77.21"}}));
}

TEST(Discovery, SecondDiscoveryGetsTheBusyReplyAtOnce) {
  FakeLan lan;
  discovery::Discovery discovery(lan.setup(3s));
  // The future waits for its task when destroyed, and it is declared after the discovery, so the
  // discovery outlives the run even if an ASSERT leaves the test early.
  auto first = std::async(std::launch::async, [&] { return discovery.discover(false, {""}, ""); });
  // Without this wait the call below could start first, and the one in the background would get
  // the busy reply.
  ASSERT_TRUE(lan.probe_sent());
  auto started = std::chrono::steady_clock::now();
  Json busy = discovery.discover(false, {""}, "");
  // without waiting for the first one's window
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(busy.dump(), R"({"devices":[],"busy":true})");
  // Only a full reply has interfaces, which tells it from a busy one. get() also makes sure that
  // the first run is over before the next call.
  EXPECT_TRUE(first.get().contains("interfaces"));
  // and the lock is free again afterwards
  EXPECT_TRUE(discovery.discover(false, {""}, "").contains("interfaces"));
}

TEST(Discovery, StopDuringTheWindowSkipsTheSweep) {
  FakeLan lan;
  discovery::Discovery discovery(lan.setup(5s));
  auto run =
      std::async(std::launch::async, [&] { return discovery.discover(false, {"10.0.0.5"}, ""); });
  // A stop before the run has begun would not affect it, and the window would last its full 5 s.
  ASSERT_TRUE(lan.probe_sent());
  auto stopped = std::chrono::steady_clock::now();
  discovery.stop();
  Json reply = run.get();
  // long before the 5 s window is over
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
  EXPECT_EQ(lan.probes, 0);
  EXPECT_EQ(reply["legacyFallbackAvailable"], true);
}

TEST(Discovery, StopDuringTheSweepKeepsWhatWasFound) {
  FakeLan lan;
  lan.own = {"10.0.0.1"};
  lan.probe_time = 50ms;
  // With .1 as the own address, .2 is the first one the sweep takes.
  lan.identities["10.0.0.2"] = "KPTW4-000000000002";
  discovery::Discovery discovery(lan.setup(10ms));
  auto run = std::async(std::launch::async, [&] { return discovery.discover(true, {""}, ""); });
  // The first round (10.0.0.2 among it) has ended and the next ones run.
  ASSERT_TRUE(eventually([&] { return lan.probes > 2 * discovery::SWEEP_WORKERS; }));
  discovery.stop();
  Json reply = run.get();
  // A full sweep would make 253 probes, so this shows that the stop cut it short.
  EXPECT_LT(lan.probes, 100);
  EXPECT_EQ(reply["devices"], records({{"KPTW4-000000000002", "10.0.0.2"}}));
  // a stop while nothing runs does not touch the next discovery
  discovery.stop();
  lan.probe_time = 0ms;
  // Reset so that the count below belongs to the next run alone.
  lan.probes = 0;
  discovery.discover(true, {""}, "");
  EXPECT_EQ(lan.probes, 253);
}

TEST(Discovery, SweepEndsAtTheDeadlineWithEightWorkers) {
  FakeLan lan;
  lan.own = {"10.0.0.1"};
  lan.probe_time = 100ms;
  auto setup = lan.setup(10ms);
  setup.timing.sweep_deadline = 300ms;
  auto started = std::chrono::steady_clock::now();
  discovery::Discovery(setup).discover(true, {""}, "");
  auto took = std::chrono::steady_clock::now() - started;
  // well before the 3 s that every address would take
  EXPECT_LT(took, 2s);
  // 8 workers each take an address at 0, 100 and 200 ms (and perhaps 300);
  // at least the first round runs side by side
  EXPECT_GE(lan.probes, 8);
  EXPECT_LE(lan.probes, 32);
  // taken from one cursor: in order, each once
  std::sort(lan.probed.begin(), lan.probed.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.substr(7)) < std::stoi(b.substr(7));
  });
  // Starts at .2 because .1 is the own address. A gap or a repeat would shift every later entry
  // and fail here.
  for (std::size_t i = 0; i < lan.probed.size(); ++i)
    EXPECT_EQ(lan.probed[i], "10.0.0." + std::to_string(i + 2));
}

// Devices that would hold every worker for a minute: a stop, or the sweep's
// deadline, ends the probes under way and the discovery answers at once.
TEST(Discovery, StopAndDeadlineEndProbesUnderWay) {
  for (bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "deadline");
    FakeLan lan;
    lan.own = {"10.0.0.1"};
    lan.probe_time = 60s;
    auto setup = lan.setup(10ms);
    // In the stop round the deadline is as long as the probes, so only the stop can end the run
    // within the 10 s allowed below.
    setup.timing.sweep_deadline = by_stop ? 60s : 300ms;
    discovery::Discovery discovery(setup);
    auto run = std::async(std::launch::async, [&] { return discovery.discover(true, {""}, ""); });
    // every worker holds a probe
    ASSERT_TRUE(eventually([&] { return lan.probes == discovery::SWEEP_WORKERS; }));
    if (by_stop) discovery.stop();
    // at once, next to the minute the probes would take
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    // Unchanged since the wait above: no worker took another address after its probe was
    // cancelled.
    EXPECT_EQ(lan.probes, discovery::SWEEP_WORKERS);
    EXPECT_EQ(run.get()["devices"], Json::array());
  }
}
