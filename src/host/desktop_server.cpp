#include "host/desktop_server.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "host/connection_loop.hpp"
#include "host/desktop_build.hpp"
#include "host/listener.hpp"
#include "host/worker_pool.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/process_tuning.hpp"
#include "platform/socket.hpp"

namespace {

std::string base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += ALPHABET[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += ALPHABET[(value << (6 - bits)) & 63];
  return out;
}

}  // namespace

DesktopServer::DesktopServer(const std::string& host, std::uint16_t port,
                             const fs::path& resources_dir, Services&& services)
    : listener_(std::make_unique<Listener>(host, port)),
      resources_(platform::resolve(resources_dir)),
      token_(base64url(platform::random_bytes(32))),
      instance_(hex_text(platform::random_bytes(12))),
      health_body_(json_line(Json{{"ok", true},
                                  {"app", APP_NAME},
                                  {"version", APP_VERSION},
                                  {"frontend_version", FRONTEND_VERSION},
                                  {"build", BUILD_ID},
                                  {"instance", instance_},
                                  {"channel", RELEASE_CHANNEL}})),
      resource_folder_(std::make_unique<platform::ResourceFolder>(resources_)),
      workers_(std::make_unique<WorkerPool>(*this, platform::usable_cores())),
      loops_shared_(std::make_unique<LoopsShared>(head_cap())),
      services_(std::move(services)) {
  if (!services_.cloud || !services_.discovery || !services_.updater || !services_.device_list) {
    throw std::invalid_argument("a server needs every service");
  }
}

DesktopServer::~DesktopServer() {
  // The loops close the connections they hold; no connection comes in any
  // more; then every worker's connection ends and its thread leaves before
  // any of the state it reads goes.
  loops_.clear();
  listener_->close();
  workers_.reset();
}

std::uint16_t DesktopServer::port() const {
  return listener_->port();
}

void DesktopServer::serve_forever() {
  {
    std::lock_guard lock(serve_mutex_);
    if (stop_requested_) return;
    serving_ = true;
  }
  // One loop per core, up to a few; where the system lets only one loop
  // watch the listener, that one serves all.
  const std::size_t count = platform::EventPoll::shares_listener
                                ? std::clamp<std::size_t>(platform::usable_cores(), 1, MAX_LOOPS)
                                : 1;
  std::vector<std::thread> others;
  try {
    while (loops_.size() < count) {
      loops_.push_back(std::make_unique<ConnectionLoop>(*this, *listener_, *loops_shared_));
    }
    for (std::size_t i = 1; i < loops_.size(); ++i) {
      others.emplace_back([this, i] { run_loop(*loops_[i], false); });
    }
  } catch (const std::exception&) {
    // Fewer loops than cores: the first one serves all the same.
  }
  if (!loops_.empty()) run_loop(*loops_[0], true);
  stop_requested_ = true;
  for (std::thread& other : others) other.join();
  {
    std::lock_guard lock(serve_mutex_);
    serving_ = false;
  }
  serve_ended_.notify_all();
}

void DesktopServer::run_loop(ConnectionLoop& loop, bool trims_memory) {
  // A failure of the loop itself (the system refusing to wait) pauses it,
  // and it goes on; nothing a connection does ends it.
  while (!stop_requested_) {
    try {
      loop.run(stop_requested_, trims_memory);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(LOOP_RETRY_PAUSE);
    }
  }
}

void DesktopServer::shutdown() {
  stop_requested_ = true;
  std::unique_lock lock(serve_mutex_);
  serve_ended_.wait(lock, [this] { return !serving_; });
}

void DesktopServer::shutdown_soon() {
  workers_->run_detached([this] { shutdown(); });
}

void DesktopServer::server_close() {
  listener_->close();
}

std::size_t DesktopServer::head_cap() {
  // Unfinished heads may hold most of the descriptors, never the last ones
  // that workers, files and outgoing calls need. Read once: a limit lowered
  // later is met when the system refuses a descriptor.
  constexpr std::size_t WITHOUT_LIMIT = 4096;
  constexpr std::size_t LEAST = 8;
  auto limit = platform::descriptor_limit();
  if (!limit) return WITHOUT_LIMIT;
  std::size_t kept_free = std::clamp<std::size_t>(*limit / 4, 16, 256);
  return std::max(*limit > kept_free ? *limit - kept_free : 0, LEAST);
}
