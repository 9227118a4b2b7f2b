#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "lan/discovery_transport.hpp"

// One discovery: the UDP probe and its listening window, then the HTTP sweep
// of candidate addresses.
namespace discovery {

// Devices listen for the probe on this port.
inline constexpr std::uint16_t PORT = 40404;
// Answers are taken until this long after the last probe was sent.
inline constexpr std::chrono::milliseconds LISTEN_WINDOW{2200};
// One wait for a datagram; also how soon a stop ends the window.
inline constexpr std::chrono::milliseconds RECEIVE_WAIT{200};
// Longer answers are discarded.
inline constexpr std::size_t MAX_DATAGRAM = 1024;
// Records the UDP phase may hold; further answers are ignored.
inline constexpr std::size_t MAX_UDP_DEVICES = 128;
// Known addresses taken from the console, and candidates in all.
inline constexpr std::size_t MAX_KNOWN = 32;
inline constexpr std::size_t MAX_CANDIDATES = 254;
inline constexpr int SWEEP_WORKERS = 8;
// Counted from the start of the sweep; no address is taken after it, and
// probes still under way end there too.
inline constexpr std::chrono::seconds SWEEP_DEADLINE{45};
// Identity probe: limit on connecting and on each wait, bytes read.
inline constexpr std::chrono::milliseconds IDENTITY_TIMEOUT{650};
inline constexpr std::size_t IDENTITY_READ_LIMIT = 8 * 1024;
// The whole probe of one address, both paths: room on each for a connect,
// the head and one pause in the body at the per-wait limit, but no more,
// so a device that trickles its answer cannot hold a sweep worker.
inline constexpr std::chrono::milliseconds IDENTITY_PROBE_LIMIT = 6 * IDENTITY_TIMEOUT;
inline constexpr std::array<std::string_view, 2> IDENTITY_PATHS{"/api/capabilities", "/status"};

struct Timing {
  std::chrono::milliseconds listen_window = LISTEN_WINDOW;
  std::chrono::milliseconds receive_wait = RECEIVE_WAIT;
  std::chrono::milliseconds sweep_deadline = SWEEP_DEADLINE;
};

// Asked while a probe runs; true (a stop, the sweep's deadline) ends it.
using Cancelled = std::function<bool()>;

// The pieces a discovery works with; the real ones by default.
struct Setup {
  std::function<std::vector<std::string>()> networks;
  std::function<std::unique_ptr<Transport>()> open_transport;
  std::function<std::optional<Json>(const std::string& address, const Cancelled& cancelled)>
      read_identity;
  Timing timing;
};
Setup real_setup();

// The identity probe of one private address: {device_id, local_ip}, or
// nullopt. Within IDENTITY_PROBE_LIMIT in all, and ended with nothing as
// soon as `cancelled` gives true.
std::optional<Json> read_identity(const std::string& address, const Cancelled& cancelled = {});

// The discoveries of one host: one at a time, and a stop that ends the one
// under way. Made once per process.
class Discovery {
 public:
  explicit Discovery(Setup setup = real_setup());

  // One discovery: the UDP probe, then the sweep of known addresses and,
  // with `legacy`, of one /24. Returns the reply object, or at once the busy
  // reply while another discovery runs.
  Json discover(bool legacy, const std::vector<std::string>& known, const std::string& seed);
  // Asks a running discovery to end early; harmless when none runs.
  void stop();

 private:
  const Setup setup_;
  // Single flight: held for a whole discovery, taken without waiting.
  std::mutex busy_;
  // Set by stop(); cleared when a discovery starts.
  std::atomic<bool> stop_{false};
};

// 255.255.255.255 and the /24 broadcast address of each own address, once each.
std::vector<std::string> broadcast_targets(const std::vector<std::string>& own);

// The sweep list: private `known` entries (first MAX_KNOWN, no repeats), then
// with `legacy` the hosts of the /24 of `seed` (or of the first own address)
// other than the own addresses; MAX_CANDIDATES in all.
std::vector<std::string> sweep_candidates(const std::vector<std::string>& known, bool legacy,
                                          const std::string& seed,
                                          const std::vector<std::string>& own);

}  // namespace discovery
