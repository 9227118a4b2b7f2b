/*
 * Finds devices in two phases that share one result list and one stop flag: a UDP probe with a
 * listening window on the calling thread, then an HTTP sweep by a pool of worker threads.
 * Discovery::discover holds the busy lock throughout, gathers the host's own addresses and uses
 * them both for the broadcast targets and for the sweep list. Both phases store records by device
 * ID, so a device that answers twice is listed once, at the address stored last.
 */
#include "lan/discovery.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "common/http_status.hpp"
#include "common/utf8.hpp"
#include "lan/device_id.hpp"
#include "lan/private_address.hpp"
#include "net/http_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void append_new(std::vector<std::string>& list, const std::string& value) {
  if (!contains(list, value)) list.push_back(value);
}

// "a.b.c" of "a.b.c.d".
std::string network_prefix(const std::string& address) {
  return address.substr(0, address.rfind('.'));
}

// Device records by ID, in the order the IDs were first stored.
class FoundDevices {
 public:
  // A known ID gets the new address and keeps its place.
  void store(const Json& record) {
    // Each record must carry a string device_id, as those from device_record do. The class does no
    // locking, so callers on several threads must.
    const auto& id = record["device_id"].get_ref<const std::string&>();
    for (auto& held : records_) {
      if (held["device_id"] == id) {
        held = record;
        return;
      }
    }
    records_.push_back(record);
  }
  std::size_t size() const { return records_.size(); }
  Json list() const { return Json(records_); }

 private:
  std::vector<Json> records_;
};

void probe_and_listen(const discovery::Setup& setup, const std::vector<std::string>& targets,
                      const std::atomic<bool>& stop, FoundDevices& found) {
  auto transport = setup.open_transport();
  for (const auto& target : targets) transport->send(target, discovery::PORT, discovery::PROBE);
  // The window opens only after the last send, so a long target list does not shorten it.
  auto window_end = Clock::now() + setup.timing.listen_window;
  while (!stop) {
    // Waiting for the smaller of the time left and receive_wait keeps the last wait inside the
    // window and lets the loop look at the stop flag between waits.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window_end - Clock::now());
    if (left.count() <= 0) break;
    auto datagram = transport->receive(std::min(left, setup.timing.receive_wait));
    if (!datagram) continue;
    auto record = discovery::device_from_answer(*datagram);
    // Once the list is full, even a known ID is skipped, so its address stays as stored. The sweep
    // has no such cap.
    if (!record || found.size() >= discovery::MAX_UDP_DEVICES) continue;
    found.store(*record);
  }
}

void sweep(const discovery::Setup& setup, const std::vector<std::string>& candidates,
           const std::atomic<bool>& stop, FoundDevices& found) {
  auto deadline = Clock::now() + setup.timing.sweep_deadline;
  // Also ends the probes under way, however slowly a device answers.
  const discovery::Cancelled over = [&] { return stop || Clock::now() >= deadline; };
  // The workers use the locks, the cursor and both lambdas by reference. All are declared before
  // the pool, so they outlive the threads that the pool joins on leaving.
  std::mutex iterator_lock;
  std::mutex result_lock;
  std::size_t cursor = 0;
  auto worker = [&] {
    while (!over()) {
      std::string address;
      {
        std::lock_guard lock(iterator_lock);
        if (cursor == candidates.size()) return;
        address = candidates[cursor++];
      }
      // Runs with no lock held, so one slow address delays only its own worker.
      auto record = setup.read_identity(address, over);
      if (!record) continue;
      std::lock_guard lock(result_lock);
      found.store(*record);
    }
  };
  // jthreads join when the pool goes, also when starting one of them fails.
  std::vector<std::jthread> pool;
  for (int i = 0; i < discovery::SWEEP_WORKERS; ++i) pool.emplace_back(worker);
}

}  // namespace

namespace discovery {

std::vector<std::string> broadcast_targets(const std::vector<std::string>& own) {
  std::vector<std::string> targets{"255.255.255.255"};
  for (const auto& address : own) append_new(targets, network_prefix(address) + ".255");
  return targets;
}

std::vector<std::string> sweep_candidates(const std::vector<std::string>& known, bool legacy,
                                          const std::string& seed,
                                          const std::vector<std::string>& own) {
  std::vector<std::string> candidates;
  for (const auto& entry : known) {
    // Counts accepted entries, not those read: entries that are not private or are repeated use up
    // no place.
    if (candidates.size() == MAX_KNOWN) break;
    if (private_ip(std::string_view(entry))) append_new(candidates, entry);
  }
  if (!legacy) return candidates;
  auto base = private_ip(std::string_view(seed));
  // A seed that is empty or not private falls back to the first own address; with neither, only
  // the known addresses are swept.
  if (!base && !own.empty()) base = own.front();
  if (!base) return candidates;
  std::string prefix = network_prefix(*base);
  // Known addresses come first and count towards the limit: 32 of them outside this /24 leave room
  // for 222 hosts.
  for (int host = 1; host <= 254 && candidates.size() < MAX_CANDIDATES; ++host) {
    std::string address = prefix + "." + std::to_string(host);
    if (!contains(own, address)) append_new(candidates, address);
  }
  return candidates;
}

Setup real_setup() {
  return Setup{networks, open_udp_transport, read_identity, Timing{}};
}

std::optional<Json> read_identity(const std::string& address, const Cancelled& cancelled) {
  auto options = net::direct_options(IDENTITY_TIMEOUT, false);
  options.read_limit = IDENTITY_READ_LIMIT;
  // Set once before the loop, so the second path gets only the time the first has left over.
  options.deadline = Clock::now() + IDENTITY_PROBE_LIMIT;
  options.cancelled = cancelled;
  for (std::string_view path : IDENTITY_PATHS) {
    if ((cancelled && cancelled()) || Clock::now() >= *options.deadline) return std::nullopt;
    try {
      net::Request request;
      request.url = "http://" + address + std::string(path);
      net::Response response = net::fetch(request, options);
      if (!http_status::success(response.status)) continue;
      std::string_view body(response.body);
      // The cut may split a multi-byte character, so replacement comes after it; the text search
      // behind device_identity expects valid UTF-8.
      std::string id = device_identity(utf8_with_replacement(body.substr(0, IDENTITY_READ_LIMIT)));
      if (!id.empty()) return device_record(id, address);
    } catch (...) {
      // Refused, unreachable, too slow, cancelled or not HTTP: no identity here.
    }
  }
  return std::nullopt;
}

Discovery::Discovery(Setup setup) : setup_(std::move(setup)) {}

Json Discovery::discover(bool legacy, const std::vector<std::string>& known,
                         const std::string& seed) {
  // Released on every way out, also when a phase throws.
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return Json{{"devices", Json::array()}, {"busy", true}};
  // Cleared only once the lock is held, so a call turned away as busy cannot undo a stop meant for
  // the running discovery.
  stop_ = false;
  FoundDevices found;
  std::vector<std::string> local_ips = setup_.networks();
  probe_and_listen(setup_, broadcast_targets(local_ips), stop_, found);
  auto candidates = sweep_candidates(known, legacy, seed, local_ips);
  if (!candidates.empty() && !stop_) sweep(setup_, candidates, stop_, found);
  return Json{
      {"devices", found.list()}, {"interfaces", local_ips}, {"legacyFallbackAvailable", true}};
}

// Only sets the flag and returns without waiting; the running discovery notices it at its next
// check.
void Discovery::stop() {
  stop_ = true;
}

}  // namespace discovery
