#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_session.hpp"
#include "common/json.hpp"
#include "common/reply.hpp"
#include "lan/device_list.hpp"
#include "lan/device_relay.hpp"
#include "lan/discovery.hpp"
#include "updater/updater.hpp"

// Network mode: whether the console lets the host talk to the cloud. Off at
// every start and never stored.
class NetworkMode {
 public:
  NetworkMode() = default;
  // Moved only while the services are put together, before any request.
  NetworkMode(NetworkMode&& other) noexcept : on_(other.on()) {}
  NetworkMode& operator=(NetworkMode&&) = delete;

  bool on() const { return on_.load(); }
  void set(bool on) { on_.store(on); }

 private:
  std::atomic<bool> on_{false};
};

// The calls to the local network that keep no state of their own.
struct LanCalls {
  std::function<Json()> wifi_networks;
  std::function<Reply(const DeviceTarget& device, const std::string& method,
                      const std::string& content_type, std::optional<std::string> body)>
      relay_to_device;
};
// The real ones: netsh (Windows) and the device relay.
LanCalls real_lan_calls();

// What the routes work with, one of each per host: put together by whoever
// makes the server (the launcher; a test with fakes of its own) and handed
// to it whole. Every pointer must be set.
struct Services {
  std::unique_ptr<CloudSession> cloud;
  std::unique_ptr<discovery::Discovery> discovery;
  std::unique_ptr<desktop_updater::Updater> updater;
  // Device records of older installations, read once at start.
  Json legacy = Json::array();
  // The console's device list, in the data folder.
  std::unique_ptr<DeviceList> device_list;
  LanCalls lan = real_lan_calls();
  NetworkMode network_mode{};
};
