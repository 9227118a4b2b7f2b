#include "updater/updater.hpp"

namespace desktop_updater {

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

std::optional<Json> Updater::memory_cache_get(double now, double max_age) const {
  std::lock_guard guard(state_mutex_);
  if (_update_manifest_cache.data.is_null() || now - _update_manifest_cache.at >= max_age) {
    return std::nullopt;
  }
  return _update_manifest_cache.data;
}

void Updater::memory_cache_set(double at, const Json& data) {
  std::lock_guard guard(state_mutex_);
  _update_manifest_cache = CachedManifest{at, data};
}

}  // namespace desktop_updater
