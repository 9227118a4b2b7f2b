#pragma once
#include <optional>
#include <string>

#include "common/json.hpp"
#include "updater/desktop_updater.hpp"

// Writers of the update state and the memory cache. Each is one step under
// the state mutex; none of them does network or file work.
namespace desktop_updater {

// A check answered from the disk cache or by the cloud.
void state_after_check(bool update_available, const std::string& latest_version,
                       std::int64_t checked_at);
// A download begins: "downloading", progress 0, error cleared.
void state_download_started(const std::string& file_version);
void state_progress(int progress);
// The installer script runs.
void state_installing(const std::string& target_version);
// A download or launch failed: the update is still there to retry, and the
// console can read why.
void state_install_failed(const std::string& latest_version, const std::string& message);

struct CachedManifest {
  double at = 0.0;
  Json data;
};
// The cached manifest when it is younger than `max_age` at `now`.
std::optional<Json> memory_cache_get(double now, double max_age);
void memory_cache_set(double at, const Json& data);

}  // namespace desktop_updater
