#include <chrono>
#include <cmath>
#include <limits>

#include "build_settings.hpp"
#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "common/messages.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// A cache file is a few kilobytes; anything far larger is not ours.
constexpr std::size_t CACHE_FILE_LIMIT = MAX_BODY;

std::string cloud_base() {
  // The request path begins with a slash, so a base that kept its own would give "//api".
  std::string base = build_settings::CLOUD_BASE;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// Python-like truthiness of a JSON value, for "the error, or else ...".
bool has_content(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value != 0;
  // Text counts by length alone: "0" and "false" are content, while "", [] and {} are not.
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

Json not_json_reply() {
  return Json{{"ok", false}, {"error", messages::UPDATE_ANSWER_NOT_JSON}};
}

// `checked_at` of a cache file; anything but a finite number is 0.
double cache_time(const Json& cache) {
  auto it = cache.find("checked_at");
  if (it == cache.end() || !it->is_number()) return 0;
  double value = it->get<double>();
  return std::isfinite(value) ? value : 0;
}

void validate_package_fields(const Json& manifest) {
  std::string type = to_lower_ascii(trim_ascii(json_text(manifest, "package_type")));
  if (type != SETUP_PACKAGE && type != OVERLAY_PACKAGE) {
    throw UpdateError(messages::UPDATE_TYPE_FROM_SERVER);
  }
  if (!_validate_update_url(package_url(manifest))) {
    throw UpdateError(messages::UPDATE_URL_UNTRUSTED_BEFORE + CLOUD_HOST +
                      messages::UPDATE_URL_UNTRUSTED_AFTER);
  }
  std::string digest = to_lower_ascii(trim_ascii(json_text(manifest, "sha256")));
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw UpdateError(messages::UPDATE_NO_DIGEST);
  }
}

}  // namespace

namespace internal {

double epoch_seconds(Clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

Clock::time_point from_epoch_seconds(double seconds) {
  // Held within what the clock's type can carry.
  constexpr double limit = 9.0e9;
  // Where the clock counts nanoseconds in 64 bits, its range ends near 9.22e9 seconds, and
  // converting a larger double would be undefined. A stored time of 1e12 becomes 9e9, which still
  // lies ahead of the clock and so is refused as a cache time.
  seconds = std::fmax(-limit, std::fmin(limit, seconds));
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

std::int64_t whole_seconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string failure_message() {
  try {
    throw;
  } catch (const std::exception& error) {
    return messages::failure_text(error.what());
  } catch (...) {
    return messages::GENERAL_FAILURE;
  }
}

// Absent, null and empty values all come back as "", so callers need one test for "not given".
// Other types become their JSON text: 12 gives "12" and true gives "true".
std::string json_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The check and the download both read the address through here, so the field that was validated
// is also the one fetched.
std::string package_url(const Json& manifest) {
  std::string url = json_text(manifest, "download_url");
  if (url.empty()) url = json_text(manifest, "package_url");
  return std::string(trim_ascii(url));
}

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // A valid sequence is valid at exactly one length of one to four bytes.
    std::size_t length = 1;
    while (length <= 4 && !valid_utf8(bytes.substr(i, length))) ++length;
    if (length > 4) {
      // Skip one byte only, so that a good character right behind a broken lead byte survives: E4
      // followed by "a" leaves "a".
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

Json _cloud_answer_json(std::string_view body) {
  std::string text = drop_invalid_utf8(body);
  // A leading byte-order mark is not JSON text.
  if (text.starts_with(UTF8_BOM)) return not_json_reply();
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    return not_json_reply();
  }
}

Json _checked_manifest(Json manifest) {
  auto ok = manifest.is_object() ? manifest.find("ok") : manifest.end();
  if (!manifest.is_object() || ok == manifest.end() || *ok != true) {
    auto error = manifest.is_object() ? manifest.find("error") : manifest.end();
    if (manifest.is_object() && error != manifest.end() && has_content(*error)) {
      throw UpdateError(json_text(manifest, "error"));
    }
    throw UpdateError(messages::UPDATE_INFO_UNAVAILABLE);
  }

  std::string latest(trim_ascii(json_text(manifest, "latest_version")));
  bool available = !latest.empty() && _is_newer_version(latest, APP_VERSION);
  // Keys the cloud already sent keep their place; new ones go at the end.
  manifest["current_version"] = APP_VERSION;
  manifest["update_available"] = available;
  if (available) validate_package_fields(manifest);
  return manifest;
}

}  // namespace internal

fs::path Updater::_update_folder_path(const std::string& file_name) const {
  return setup_.update_folder() / file_name;
}

fs::path Updater::_update_check_cache_path() const {
  return _update_folder_path(CACHE_FILE);
}

std::optional<Json> Updater::_read_update_check_cache() const {
  try {
    std::string text = platform::read_file(_update_check_cache_path(), CACHE_FILE_LIMIT);
    if (std::string_view(text).starts_with(UTF8_BOM)) text.erase(0, UTF8_BOM.size());
    Json cache = parse_json(text);
    // An answer stored by another version of the program is dropped, since its comparison was made
    // against that version.
    if (!cache.is_object() || json_text(cache, "client_version") != APP_VERSION)
      return std::nullopt;
    auto data = cache.find("data");
    if (data == cache.end() || !data->is_object()) return std::nullopt;
    // The file is as open to change as the network: its answer passes the
    // same checks as the cloud's before anything acts on it.
    *data = _checked_manifest(std::move(*data));
    // The whole record is returned, not just `data`, because the caller still has to judge
    // `checked_at`.
    return cache;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Updater::_write_update_check_cache(const Json& manifest, Clock::time_point checked_at) const {
  try {
    Json cache{{"client_version", APP_VERSION},
               {"checked_at", epoch_seconds(checked_at)},
               {"data", manifest}};
    platform::write_file_atomically(_update_check_cache_path(), json_compact(cache));
  } catch (const std::exception&) {
    // The check has its answer; the next run just asks the cloud again.
  }
}

Json Updater::_cloud_request(const std::string& path, const std::string& method,
                             const std::optional<Json>& body, std::chrono::milliseconds timeout) {
  net::Request request;
  request.method = method;
  request.url = cloud_base() + path;
  request.headers = {{"User-Agent", std::string("Tavix-LAN-Control/") + APP_VERSION},
                     {"Accept", "application/json"}};
  if (body) {
    request.body = json_line(*body);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  net::Options options;
  options.use_system_proxy = true;
  options.follow_redirects = true;
  options.connect_timeout = timeout;
  options.wait_timeout = timeout;
  options.deadline = std::chrono::steady_clock::now() + cloud_exchange_limit(method);
  // The update answer is a small object; an endless body must not fill memory.
  options.read_limit = MAX_BODY;

  net::Response response = setup_.fetch(request, options);
  if (!http_status::success(response.status)) {
    throw NetworkError("HTTP Error " + std::to_string(response.status) + ": " +
                       std::string(http_status::reason_phrase(response.status)));
  }
  if (response.body.size() > MAX_BODY) throw NetworkError(messages::UPDATE_ANSWER_TOO_LARGE);
  return _cloud_answer_json(response.body);
}

Json Updater::_get_update_manifest(bool force) {
  // Taken before the request, so the time spent waiting for the cloud counts towards the age of
  // the answer.
  const Clock::time_point now = setup_.clock();

  if (!force) {
    if (auto cached = memory_cache_get(now)) return *cached;

    if (auto cache = _read_update_check_cache()) {
      // An absent or unusable time reads as 0 and fails the test below, so an undated file is
      // never fresh.
      double disk_seconds = cache_time(*cache);
      Clock::time_point disk_time = from_epoch_seconds(disk_seconds);
      // A time ahead of the clock would keep a cache fresh for good.
      if (disk_seconds > 0 && disk_time <= now &&
          now - disk_time < AUTO_UPDATE_CHECK_MIN_INTERVAL_SECONDS) {
        const Json& data = (*cache)["data"];
        // The memory cache carries the time of the cloud check, not of the read.
        memory_cache_set(disk_time, data);
        auto available = data.find("update_available");
        state_after_check(available != data.end() && *available == true,
                          std::string(trim_ascii(json_text(data, "latest_version"))),
                          whole_seconds(disk_time));
        return data;
      }
    }
  }

  QueryPairs query{{"current_version", APP_VERSION},
                   {"platform", "windows"},
                   {"channel", RELEASE_CHANNEL},
                   {"updater", "setup-v1"}};
  // A throw here leaves both caches and the recorded state as they were, since all three are
  // updated only afterwards.
  Json manifest = _checked_manifest(_cloud_request(
      "/api/desktop/update/latest?" + form_encode(query), "GET", std::nullopt, CHECK_TIMEOUT));
  bool available = manifest["update_available"] == true;
  std::string latest(trim_ascii(json_text(manifest, "latest_version")));

  memory_cache_set(now, manifest);
  // A failed write is swallowed there, so a full disk does not turn a good answer into an error.
  _write_update_check_cache(manifest, now);
  state_after_check(available, latest, whole_seconds(now));
  return manifest;
}

Reply Updater::check(bool force) {
  try {
    return json_reply(200, _get_update_manifest(force));
  } catch (...) {
    return json_reply(502, error_reply(failure_message()));
  }
}

Reply Updater::status() const {
  Json reply{{"ok", true}};
  reply.update(update_state_json(snapshot()));
  // Set after the merge, so it wins over a key of the same name in the state.
  reply["current_version"] = APP_VERSION;
  return json_reply(200, reply);
}

}  // namespace desktop_updater
