#include "updater/update_state.hpp"

#include <mutex>

namespace desktop_updater {

std::mutex _update_lock;

namespace {

// Guards the state record and the memory cache; held for single steps only.
std::mutex state_mutex;
UpdateState _update_state;
CachedManifest _update_manifest_cache;

}  // namespace

UpdateState update_state_snapshot() {
  std::lock_guard guard(state_mutex);
  return _update_state;
}

Json update_state_json(const UpdateState& state) {
  return Json{{"state", state.state},
              {"latest_version", state.latest_version},
              {"progress", state.progress},
              {"error", state.error},
              {"checked_at", state.checked_at}};
}

void reset_update_state() {
  std::lock_guard guard(state_mutex);
  _update_state = UpdateState{};
  _update_manifest_cache = CachedManifest{};
}

void state_after_check(bool update_available, const std::string& latest_version,
                       std::int64_t checked_at) {
  std::lock_guard guard(state_mutex);
  _update_state =
      UpdateState{update_available ? "available" : "latest", latest_version, 0, "", checked_at};
}

namespace {

// One step of an install; the time of the last check stays as it is.
void enter_phase(const char* state, const std::string& version, int progress,
                 const std::string& error) {
  std::lock_guard guard(state_mutex);
  _update_state.state = state;
  _update_state.latest_version = version;
  _update_state.progress = progress;
  _update_state.error = error;
}

}  // namespace

void state_download_started(const std::string& file_version) {
  enter_phase("downloading", file_version, 0, "");
}

void state_progress(int progress) {
  std::lock_guard guard(state_mutex);
  _update_state.progress = progress;
}

void state_installing(const std::string& target_version) {
  enter_phase("installing", target_version, 100, "");
}

void state_install_failed(const std::string& latest_version, const std::string& message) {
  enter_phase("available", latest_version, 0, message);
}

std::optional<Json> memory_cache_get(double now, double max_age) {
  std::lock_guard guard(state_mutex);
  if (_update_manifest_cache.data.is_null() || now - _update_manifest_cache.at >= max_age) {
    return std::nullopt;
  }
  return _update_manifest_cache.data;
}

void memory_cache_set(double at, const Json& data) {
  std::lock_guard guard(state_mutex);
  _update_manifest_cache = CachedManifest{at, data};
}

}  // namespace desktop_updater
