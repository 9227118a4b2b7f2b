// Finding an instance that already serves this data directory.
#include <charconv>
#include <limits>

#include "common/ascii.hpp"
#include "common/constants.hpp"
#include "common/http_status.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "launcher/desktop.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "platform/socket_owner.hpp"

namespace {

constexpr std::size_t HEALTH_READ_LIMIT = 4 * 1024;

std::optional<Json> read_record(const std::filesystem::path& data_dir) {
  std::string text = platform::read_file(data_dir / "runtime.json", 1024 * 1024);
  // A byte-order mark makes the record invalid JSON, as it always was.
  if (!valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto record = try_parse_json(text);
  if (!record || !record->is_object() || !record->contains("url") ||
      !(*record)["url"].is_string()) {
    return std::nullopt;
  }
  return record;
}

// The port of a record URL that names this machine's host, or nothing.
std::optional<int> loopback_port(const std::string& url) {
  UrlParts parts = split_url(url);
  if (!parts.scheme || !iequals_ascii(*parts.scheme, "http") || !parts.authority)
    return std::nullopt;
  Authority authority = split_authority(*parts.authority);
  if (authority.host != "127.0.0.1" || !authority.port || authority.port->empty())
    return std::nullopt;
  int port = 0;
  const std::string& text = *authority.port;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  if (parts.path != "/") return std::nullopt;
  return port;
}

// The recorded process ID; nothing unless it is a whole number.
std::optional<long> recorded_pid(const Json& record) {
  if (!record.contains("pid")) return std::nullopt;
  const Json& pid = record["pid"];
  if (!pid.is_number_integer() || pid.get<long long>() <= 0 ||
      pid.get<long long>() > std::numeric_limits<long>::max()) {
    return std::nullopt;
  }
  return static_cast<long>(pid.get<long long>());
}

}  // namespace

std::optional<Json> existing_instance(const std::filesystem::path& data_dir,
                                      std::chrono::milliseconds probe_limit) {
  try {
    auto record = read_record(data_dir);
    if (!record) return std::nullopt;
    const std::string url = (*record)["url"].get<std::string>();
    auto port = loopback_port(url);
    auto pid = recorded_pid(*record);
    if (!port || !pid) return std::nullopt;
    // Any local program may listen on a port that an ended host left in the
    // record and answer with the instance ID it read there: only the
    // recorded process's own socket counts, before the probe (nothing is
    // sent to another program) and after it (the answer came from it).
    auto owned = [&] {
      return platform::loopback_listener_owned_by(static_cast<std::uint16_t>(*port), *pid);
    };
    if (!owned()) return std::nullopt;

    net::Request request;
    request.url = url + "api/health";
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(*port)}};
    net::Options options = net::direct_options(probe_limit, true);
    options.read_limit = HEALTH_READ_LIMIT;
    net::Response reply = net::fetch(request, options);
    if (!http_status::success(reply.status)) return std::nullopt;
    std::string body = reply.body.substr(0, HEALTH_READ_LIMIT);
    auto parsed = try_parse_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& health = *parsed;
    auto member = [](const Json& object, const char* key) {
      return object.contains(key) ? object[key] : Json();
    };
    if (member(health, "app") == Json(APP_NAME) &&
        member(health, "instance") == member(*record, "instance") &&
        member(health, "channel") == Json(RELEASE_CHANNEL) && owned()) {
      return record;
    }
  } catch (...) {
    // Any failure means there is no live instance.
  }
  return std::nullopt;
}
