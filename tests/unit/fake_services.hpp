#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "host/services.hpp"
#include "lan/discovery_packet.hpp"
#include "net/http_client.hpp"
#include "platform/crypto.hpp"
#include "scratch_dir.hpp"
#include "updater/updater_internal.hpp"

// The host's services over a world of the test's own: a cloud, an update
// cloud, a local network and a device relay that answer from tables and
// record what they were asked, with every folder in a scratch folder.
// Nothing leaves the process.
class FakeWorld {
 public:
  ScratchDir scratch{"tavix-services-"};

  // The account cloud: every exchange is recorded and gets `cloud_answer`.
  std::vector<net::Request> cloud_requests;
  net::Response cloud_answer = answer(200, R"({"ok": true})");

  // The update cloud: answers by URL (without the query); the check URL is
  // `update_check_url`. The installer's start is recorded.
  const std::string update_check_url = cloud_base() + "/api/desktop/update/latest";
  std::map<std::string, std::string> update_answers;
  std::vector<std::string> update_fetched;
  std::vector<std::vector<std::string>> started;

  // The local network: the host's own addresses, and the devices that
  // answer the identity probe by address (device ID); probes are recorded.
  std::vector<std::string> own_addresses{"192.168.77.1"};
  std::map<std::string, std::string> devices;
  std::vector<std::string> probed;

  // The Wi-Fi list and the device relay.
  Json wifi = Json{{"networks", Json::array({"Lab"})}, {"manual", false}};
  struct Relayed {
    DeviceTarget device;
    std::string method;
    std::string content_type;
    std::optional<std::string> body;
  };
  std::vector<Relayed> relayed;
  Reply relay_answer{.status = 200, .body = "pong", .content_type = "text/plain"};

  std::filesystem::path data_dir() const { return scratch.path / "data"; }
  // The device list's clock, milliseconds since the epoch.
  static constexpr std::int64_t DEVICE_LIST_NOW = 1767500000000;

  // A cookie of a login that lasts, as the cloud would have set it.
  static void log_in(CloudSession& session) {
    session.jar.set_cookie(cloud_base() + "/api/web/login", "session=v; Path=/; Max-Age=3600");
  }

  // A newer version with its package, so that an install starts.
  void offer_update(const std::string& package = "overlay") {
    const std::string package_url = "https://" + desktop_updater::internal::CLOUD_HOST + "/pkg.zip";
    platform::Sha256 digest;
    digest.update(package);
    update_answers[package_url] = package;
    update_answers[update_check_url] = json_line(Json{{"ok", true},
                                                      {"latest_version", "99.0.0"},
                                                      {"package_type", "zip-overlay-v1"},
                                                      {"download_url", package_url},
                                                      {"sha256", hex_text(digest.finish())},
                                                      {"size", package.size()}});
  }

  Services make() {
    std::filesystem::create_directories(data_dir());
    return Services{
        .cloud = std::make_unique<CloudSession>(
            data_dir(), cloud_base(),
            [this](const net::Request& request, const net::Options&) {
              std::lock_guard lock(mutex_);
              cloud_requests.push_back(request);
              return cloud_answer;
            }),
        .discovery = std::make_unique<discovery::Discovery>(discovery_setup()),
        .updater = std::make_unique<desktop_updater::Updater>(updater_setup()),
        .legacy = Json::array(),
        .device_list = std::make_unique<DeviceList>(data_dir(), [] { return DEVICE_LIST_NOW; }),
        .lan =
            LanCalls{.wifi_networks = [this] { return wifi; },
                     .relay_to_device =
                         [this](const DeviceTarget& device, const std::string& method,
                                const std::string& content_type, std::optional<std::string> body) {
                           std::lock_guard lock(mutex_);
                           relayed.push_back({device, method, content_type, std::move(body)});
                           return relay_answer;
                         }},
    };
  }

  static net::Response answer(int status, std::string body) {
    net::Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
  }

  static std::string cloud_base() {
    std::string base = build_settings::CLOUD_BASE;
    while (base.ends_with('/')) base.pop_back();
    return base;
  }

 private:
  // A network where no probe is ever answered: only the sweep finds devices.
  class QuietTransport : public discovery::Transport {
   public:
    void send(const std::string&, std::uint16_t, std::string_view) override {}
    std::optional<discovery::Datagram> receive(std::chrono::milliseconds wait) override {
      std::this_thread::sleep_for(wait);
      return std::nullopt;
    }
  };

  discovery::Setup discovery_setup() {
    discovery::Setup setup;
    setup.networks = [this] { return own_addresses; };
    setup.open_transport = [] { return std::make_unique<QuietTransport>(); };
    setup.read_identity = [this](const std::string& address,
                                 const discovery::Cancelled&) -> std::optional<Json> {
      std::lock_guard lock(mutex_);
      probed.push_back(address);
      auto device = devices.find(address);
      if (device == devices.end()) return std::nullopt;
      return discovery::device_record(device->second, address);
    };
    setup.timing.listen_window = std::chrono::milliseconds(50);
    setup.timing.receive_wait = std::chrono::milliseconds(10);
    return setup;
  }

  desktop_updater::Setup updater_setup() {
    const std::filesystem::path updates = scratch.path / "updates";
    const std::filesystem::path packages = scratch.path / "packages";
    const std::filesystem::path program = scratch.path / "program" / "Tavix LAN Control.exe";
    for (const std::filesystem::path& folder : {updates, packages, program.parent_path()}) {
      std::filesystem::create_directories(folder);
    }
    return desktop_updater::Setup{
        .clock = [] { return desktop_updater::Clock::now(); },
        .update_folder = [updates] { return updates; },
        .package_folder = [packages] { return packages; },
        .fetch = [this](const net::Request& request,
                        const net::Options& options) { return update_fetch(request, options); },
        .powershell = [] { return std::optional<std::string>("powershell.exe"); },
        .start_detached =
            [this](const std::vector<std::string>& argv) {
              std::lock_guard lock(mutex_);
              started.push_back(argv);
            },
        .executable = [program] { return program; },
    };
  }

  net::Response update_fetch(const net::Request& request, const net::Options& options) {
    std::string body;
    {
      std::lock_guard lock(mutex_);
      update_fetched.push_back(request.url);
      auto found = update_answers.find(request.url.substr(0, request.url.find('?')));
      if (found == update_answers.end()) throw NetworkError("no such test URL: " + request.url);
      body = found->second;
    }
    net::Response response = answer(200, "");
    response.content_length = body.size();
    if (options.on_head) options.on_head(response);
    if (options.sink) {
      options.sink(body);
    } else {
      response.body = body;
    }
    return response;
  }

  std::mutex mutex_;
};
