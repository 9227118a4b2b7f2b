#include "common/messages.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;

// Takes no lock itself, so pass it a copy from snapshot(), not the live record.
Json update_state_json(const UpdateState& state) {
  return Json{{"state", state.state},
              {"latest_version", state.latest_version},
              {"progress", state.progress},
              {"error", state.error},
              {"checked_at", state.checked_at}};
}

UpdateState Updater::snapshot() const {
  std::lock_guard guard(state_mutex_);
  return _update_state;
}

void Updater::state_after_check(bool update_available, const std::string& latest_version,
                                std::int64_t checked_at) {
  std::lock_guard guard(state_mutex_);
  // Replacing the whole record also clears the progress and error that an earlier failed install
  // left.
  _update_state =
      UpdateState{update_available ? "available" : "latest", latest_version, 0, "", checked_at};
}

// One step of an install; the time of the last check stays as it is.
void Updater::enter_phase(const char* state, const std::string& version, int progress,
                          const std::string& error) {
  std::lock_guard guard(state_mutex_);
  _update_state.state = state;
  _update_state.latest_version = version;
  _update_state.progress = progress;
  _update_state.error = error;
}

void Updater::state_download_started(const std::string& file_version) {
  enter_phase("downloading", file_version, 0, "");
  // enter_phase has released the mutex by now. std::mutex is not recursive, so taking it before
  // that call could deadlock.
  std::lock_guard guard(state_mutex_);
  received_.emplace(0, 0);
}

void Updater::state_received(std::uint64_t bytes, std::uint64_t total) {
  std::lock_guard guard(state_mutex_);
  received_.emplace(bytes, total);
}

void Updater::state_progress(int progress) {
  std::lock_guard guard(state_mutex_);
  _update_state.progress = progress;
}

void Updater::state_installing(const std::string& target_version) {
  enter_phase("installing", target_version, 100, "");
}

void Updater::state_install_failed(const std::string& latest_version, const std::string& message) {
  enter_phase("available", latest_version, 0, message);
}

std::optional<Json> Updater::memory_cache_get(Clock::time_point now) const {
  std::lock_guard guard(state_mutex_);
  // Null data means nothing is cached. An entry exactly 300 seconds old has expired; one of 299
  // seconds is still returned.
  if (_update_manifest_cache.data.is_null() ||
      now - _update_manifest_cache.at >= MEMORY_CACHE_LIFETIME) {
    return std::nullopt;
  }
  return _update_manifest_cache.data;
}

void Updater::memory_cache_set(Clock::time_point at, const Json& data) {
  std::lock_guard guard(state_mutex_);
  _update_manifest_cache = CachedManifest{at, data};
}

std::optional<LastInstall> Updater::last_install() const {
  std::lock_guard guard(state_mutex_);
  return last_install_;
}

Reply InstallResult::reply() const {
  switch (outcome) {
    case Outcome::Busy:
      return json_reply(409, error_reply(messages::UPDATE_BUSY));
    case Outcome::NoUpdate:
      return json_reply(200, Json{{"ok", true}, {"update_available", false}});
    case Outcome::VersionChanged:
      return json_reply(409, error_reply(messages::UPDATE_VERSION_CHANGED));
    case Outcome::Started:
      return json_reply(
          200, Json{{"ok", true}, {"installing", true}, {"latest_version", latest_version}});
    case Outcome::Failed:
      break;
  }
  return json_reply(502, error_reply(message));
}

}  // namespace desktop_updater
