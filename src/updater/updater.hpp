#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/reply.hpp"

// The self-update's state: one object per process, made by the server. It
// holds the install lock, the state record the console polls, and the
// memory cache of the last manifest, and offers what the update routes
// answer in plain values.
namespace desktop_updater {

namespace fs = std::filesystem;

struct UpdateState {
  std::string state = "idle";
  std::string latest_version;
  int progress = 0;
  std::string error;
  std::int64_t checked_at = 0;
};

// The record's five keys, always in their order.
Json update_state_json(const UpdateState& state);

class Updater {
 public:
  // GET /api/app/update/check: the manifest, or 502 with the failure.
  Reply check(bool force);
  // GET /api/app/update/status: the state record and the running version.
  Reply status() const;

  struct InstallOutcome {
    Reply reply;
    bool started = false;  // the installer runs; the host must end now
    // The install lock, held until the caller has sent the reply.
    std::unique_lock<std::mutex> lock;
  };
  // POST /api/app/update/install. `read_body` gives the request body (it
  // reads it under the route's limit); it is called only once the install
  // lock is held, so a second install is refused before its body is read.
  InstallOutcome install(const std::function<std::optional<std::string>()>& read_body);

  // A copy taken in one step.
  UpdateState snapshot() const;

  // The manifest from the memory cache, the disk cache, or the cloud.
  Json _get_update_manifest(bool force = false);
  // Downloads and verifies the package of `manifest`, reporting progress.
  fs::path _download_update_package(const Json& manifest);
  // Writes the installer script and starts it detached.
  void _launch_update_worker(const fs::path& package_path, const std::string& target_version);

 private:
  // Writers of the state and the memory cache; each is one step under
  // state_mutex_ and does no network or file work.
  void state_after_check(bool update_available, const std::string& latest_version,
                         std::int64_t checked_at);
  void state_download_started(const std::string& file_version);
  void state_progress(int progress);
  void state_installing(const std::string& target_version);
  // The update is still there to retry, and the console can read why.
  void state_install_failed(const std::string& latest_version, const std::string& message);
  void enter_phase(const char* state, const std::string& version, int progress,
                   const std::string& error);
  std::optional<Json> memory_cache_get(double now, double max_age) const;
  void memory_cache_set(double at, const Json& data);

  struct CachedManifest {
    double at = 0.0;
    Json data;
  };

  // One install at a time; taken without waiting by install() only.
  std::mutex _update_lock;
  // Guards the state record and the memory cache; held for single steps.
  mutable std::mutex state_mutex_;
  UpdateState _update_state;
  CachedManifest _update_manifest_cache;
};

}  // namespace desktop_updater
