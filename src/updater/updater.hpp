#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/reply.hpp"

namespace net {
struct Request;
struct Response;
struct Options;
}  // namespace net

// The application's self-update: the update check with its memory and disk
// caches, the verified package download, and the hand-off to an installer
// script that replaces the program after the host has ended. One Updater
// per process, made by the server; what the update routes need comes back
// as plain values.
namespace desktop_updater {

namespace fs = std::filesystem;

// The install route reads at most this much of its body.
inline constexpr std::size_t INSTALL_BODY_LIMIT = 16 * 1024;

using Clock = std::chrono::system_clock;

// The pieces the updater works with; the real ones by default, others in
// tests.
struct Setup {
  // Wall-clock time: caches and records carry it across runs.
  std::function<Clock::time_point()> clock;
  // The folder of the check cache and the status record, and the folder of
  // packages and installer scripts; each made (this user's own) on demand.
  // Both raise when the folder cannot be used.
  std::function<fs::path()> update_folder;
  std::function<fs::path()> package_folder;
  std::function<net::Response(const net::Request&, const net::Options&)> fetch;
  // The program the installer scripts run in, when this system has it.
  std::function<std::optional<std::string>()> powershell;
  // Starts a program detached (see platform::start_detached).
  std::function<void(const std::vector<std::string>& argv)> start_detached;
  // The running program, whose folder an install replaces.
  std::function<fs::path()> executable;
};
Setup real_setup();

struct UpdateState {
  std::string state = "idle";
  std::string latest_version;
  int progress = 0;
  std::string error;
  std::int64_t checked_at = 0;
};

// The record's five keys, always in their order.
Json update_state_json(const UpdateState& state);

// What the install route did, for its reply.
struct InstallResult {
  enum class Outcome {
    Busy,            // another install runs (or was handed over already)
    NoUpdate,        // nothing newer: nothing downloaded
    VersionChanged,  // the console expected another version
    Started,         // the installer runs; the host must end now
    Failed,
  };
  Outcome outcome = Outcome::Failed;
  std::string latest_version;  // Started: the manifest's, as received
  std::string message;         // Failed: cut for a reply

  bool started() const { return outcome == Outcome::Started; }
  Reply reply() const;
};

// How the last install that a script reported on ended, read once at start.
struct LastInstall {
  enum class Outcome {
    Succeeded,  // the script reported success for `version`
    Failed,     // the script reported `message`
    Abandoned,  // the hand-off never started, or stopped half way
  };
  Outcome outcome = Outcome::Abandoned;
  std::string version;
  std::string message;
};

class Updater {
 public:
  explicit Updater(Setup setup = real_setup());

  // GET /api/app/update/check: the manifest, or 502 with the failure.
  Reply check(bool force);
  // GET /api/app/update/status: the state record and the running version.
  Reply status() const;
  // POST /api/app/update/install. `read_body` gives the request body (it
  // reads it under INSTALL_BODY_LIMIT); it is called only once the install
  // lock is held, so a second install is refused before its body is read.
  InstallResult install(const std::function<std::optional<std::string>()>& read_body);

  // Once at start, by the holder of the data directory: reads how the last
  // install ended and removes what finished, abandoned or broken installs
  // left in the package folder. Files of an install that may still run are
  // left alone.
  void settle_last_install();
  // GET /api/app/update/details: whether installs can run here, the last
  // install's outcome until it is dismissed, and the download's bytes.
  Reply details() const;
  // POST /api/app/update/details/dismiss: the console has shown the outcome.
  Reply dismiss_last_install();

  // Copies taken in one step.
  UpdateState snapshot() const;
  std::optional<LastInstall> last_install() const;

 private:
  friend struct UpdaterInside;  // the unit tests' view of the steps below

  struct CachedManifest {
    Clock::time_point at{};
    Json data;
  };
  struct Worker {
    fs::path script_path;
    fs::path install_dir;
    fs::path exe_path;
    fs::path status_path;
  };

  // The steps of a check, a download and a hand-off.
  Json _cloud_request(const std::string& path, const std::string& method,
                      const std::optional<Json>& body, std::chrono::milliseconds timeout);
  Json _get_update_manifest(bool force = false);
  fs::path _download_update_package(const Json& manifest);
  void _launch_update_worker(const fs::path& package_path, const std::string& target_version);
  Worker _create_update_worker(const fs::path& package_path, const std::string& target_version);
  Worker _create_setup_update_worker(const fs::path& package_path,
                                     const std::string& target_version);
  Worker create_worker(const char* script_name, std::string_view script,
                       const char* pending_message, const std::string& target_version);
  // The hand-off cannot start without PowerShell: the reason, said before
  // anything is downloaded, or nullopt when it can.
  std::optional<std::string> handoff_unavailable() const;

  // Files in the update folder and the package folder.
  fs::path _update_folder_path(const std::string& file_name) const;
  fs::path _update_check_cache_path() const;
  std::optional<Json> _read_update_check_cache() const;
  void _write_update_check_cache(const Json& manifest, Clock::time_point checked_at) const;
  fs::path _package_folder() const;
  fs::path _update_status_path() const;
  void _write_update_status_file(const Json& record) const;
  void remove_stale_downloads(bool install_may_run) const;

  // Writers of the state and the memory cache; each is one step under
  // state_mutex_ and does no network or file work.
  void state_after_check(bool update_available, const std::string& latest_version,
                         std::int64_t checked_at);
  void state_download_started(const std::string& file_version);
  void state_received(std::uint64_t bytes, std::uint64_t total);
  void state_progress(int progress);
  void state_installing(const std::string& target_version);
  // The update is still there to retry, and the console can read why.
  void state_install_failed(const std::string& latest_version, const std::string& message);
  void enter_phase(const char* state, const std::string& version, int progress,
                   const std::string& error);
  std::optional<Json> memory_cache_get(Clock::time_point now) const;
  void memory_cache_set(Clock::time_point at, const Json& data);

  const Setup setup_;
  // One install at a time; taken without waiting by install() only.
  std::mutex _update_lock;
  // Guards everything below; held for single steps.
  mutable std::mutex state_mutex_;
  UpdateState _update_state;
  CachedManifest _update_manifest_cache;
  // The download under way: bytes so far and the expected total (0: unknown).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> received_;
  std::optional<LastInstall> last_install_;
  // Set once an installer runs: this host is about to end and takes no
  // second install.
  bool handed_off_ = false;
};

}  // namespace desktop_updater
