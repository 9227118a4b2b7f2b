#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/http_status.hpp"
#include "common/messages.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "updater/package_stream.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;
using platform::utf8_path;
using platform::utf8_text;

namespace {

constexpr const char* PACKAGE_ACCEPT =
    "application/vnd.microsoft.portable-executable,application/zip,application/octet-stream,*/*";

// The manifest's `size`: absent, null, false, 0 or "" mean not given (0).
// Anything that is not a whole number of bytes is refused outright; numbers
// too large for the type saturate and so fail the size limit.
std::uint64_t expected_size(const Json& manifest) {
  auto it = manifest.find("size");
  if (it == manifest.end() || it->is_null()) return 0;
  const Json& size = *it;
  if (size.is_boolean() && !size.get<bool>()) return 0;
  if (size.is_number_unsigned()) return size.get<std::uint64_t>();
  if (size.is_number_integer() && size.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(size.get<std::int64_t>());
  }
  if (size.is_number_float()) {
    double value = size.get<double>();
    if (value >= 0 && std::floor(value) == value) {
      return value >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                             : static_cast<std::uint64_t>(value);
    }
  }
  if (size.is_string()) {
    std::string_view text = trim_ascii(size.get_ref<const std::string&>());
    if (text.empty()) return 0;
    if (auto value = parse_digits(text)) return *value;
  }
  throw UpdateError(messages::UPDATE_BAD_SIZE);
}

// `latest_version` as it goes into the file name: "/" and "\" cannot be
// part of one name; everything else is kept, blanks included.
std::string file_version(const Json& manifest) {
  std::string version = json_text(manifest, "latest_version");
  if (version.empty()) version = "update";
  for (char& c : version) {
    if (c == '/' || c == '\\') c = '_';
  }
  return version;
}

std::string file_error(const std::string& what, const fs::path& path, int error) {
  return what + " " + utf8_text(path) + ": " +
         std::error_code(error, std::generic_category()).message();
}

// The reply's Content-Length; absent, empty or not a number is 0. The
// client leaves a length too long for its counter unset, yet it is still a
// whole number far above the limit.
std::uint64_t announced_length(const net::Response& head) {
  if (head.content_length) return *head.content_length;
  std::optional<long long> value = parse_decimal(head.header("Content-Length").value_or(""));
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// The time the whole download may take. Without a size in the manifest,
// the most that a package may hold is expected.
std::chrono::milliseconds download_limit(std::uint64_t expected_bytes) {
  std::uint64_t bytes = expected_bytes != 0 ? expected_bytes : UPDATE_MAX_BYTES;
  std::uint64_t extra_seconds =
      (bytes + DOWNLOAD_BYTES_PER_EXTRA_SECOND - 1) / DOWNLOAD_BYTES_PER_EXTRA_SECOND;
  return DOWNLOAD_BASE_LIMIT + std::chrono::seconds(extra_seconds);
}

// The part file is made anew and never through a link: what a crashed
// run left is removed first (a link itself, not what it names).
std::unique_ptr<std::ostream> open_partial(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  try {
    return platform::create_new_file(path);
  } catch (const FileError& error) {
    throw FileError(std::string(messages::UPDATE_FILE_NOT_CREATED) + error.what());
  }
}

// The package's file name in the package folder, by its type.
std::string package_file_name(const Json& manifest, const std::string& version) {
  const std::string type = to_lower_ascii(trim_ascii(json_text(manifest, "package_type")));
  std::string name;
  if (type == SETUP_PACKAGE) {
    name = "Tavix-LAN-Control-Setup-v" + version + ".exe";
  } else if (type == OVERLAY_PACKAGE) {
    name = "Tavix-LAN-Control-v" + version + ".zip";
  } else {
    throw UpdateError(messages::UPDATE_TYPE);
  }
  // An embedded NUL would cut the name short at the system call (and a clean-up
  // would then remove the wrong file), so it is refused like any name that the
  // file system rejects.
  if (name.find('\0') != std::string::npos) {
    throw FileError(messages::UPDATE_FILE_BAD_NAME);
  }
  return name;
}

net::Request package_request(const std::string& url) {
  net::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string("Tavix-LAN-Control/") + APP_VERSION},
                     {"Accept", PACKAGE_ACCEPT}};
  return request;
}

// Through the system's proxy, following redirects, each wait bounded and the
// whole download within the time its size allows. Every hop keeps to HTTPS
// on a trusted host, as the package URL must.
net::Options package_options(std::uint64_t expected_bytes) {
  net::Options options;
  options.use_system_proxy = true;
  options.follow_redirects = true;
  options.connect_timeout = DOWNLOAD_TIMEOUT;
  options.wait_timeout = options.connect_timeout;
  options.deadline = std::chrono::steady_clock::now() + download_limit(expected_bytes);
  options.on_redirect = [](const std::string& next) {
    if (!_validate_update_url(next)) throw UpdateError(messages::UPDATE_URL);
  };
  return options;
}

// What arrived is the package the manifest names: its size, when given, and
// its SHA-256.
void check_package(PackageStream& stream, std::uint64_t expected_bytes, const std::string& digest) {
  if (expected_bytes != 0 && stream.count() != expected_bytes) {
    throw UpdateError(messages::UPDATE_SIZE_MISMATCH_BEFORE + std::to_string(stream.count()) +
                      messages::UPDATE_SIZE_MISMATCH_BETWEEN + std::to_string(expected_bytes) +
                      " B");
  }
  if (stream.hex_digest() != digest) throw UpdateError(messages::UPDATE_DIGEST_MISMATCH);
}

}  // namespace

fs::path Updater::_package_folder() const {
  return setup_.package_folder();
}

fs::path Updater::_download_update_package(const Json& manifest) {
  const std::uint64_t size = expected_size(manifest);
  const std::string url = package_url(manifest);
  const std::string digest = to_lower_ascii(trim_ascii(json_text(manifest, "sha256")));

  if (!_validate_update_url(url)) throw UpdateError(messages::UPDATE_URL);
  if (size > UPDATE_MAX_BYTES) throw UpdateError(messages::UPDATE_OVER_CLIENT_LIMIT);

  const fs::path folder = _package_folder();
  const std::string version = file_version(manifest);
  const std::string name = package_file_name(manifest, version);
  const fs::path final_path = folder / utf8_path(name);
  fs::path partial_path = final_path;
  partial_path += ".part";

  state_download_started(version);

  // The stream writes into the part file once the answer's head has come.
  std::unique_ptr<std::ostream> partial;
  std::ostream file(nullptr);
  PackageStream stream(file, [this](int progress) { state_progress(progress); });
  stream.on_block([this, size](std::uint64_t count, std::uint64_t denominator) {
    state_received(count, size != 0 ? size : denominator);
  });
  try {
    net::Options options = package_options(size);
    options.on_head = [&](const net::Response& head) {
      if (!http_status::success(head.status)) {
        throw NetworkError("HTTP Error " + std::to_string(head.status) + ": " +
                           std::string(http_status::reason_phrase(head.status)));
      }
      partial = open_partial(partial_path);
      file.rdbuf(partial->rdbuf());
      std::uint64_t announced = announced_length(head);
      if (announced > UPDATE_MAX_BYTES) throw UpdateError(messages::UPDATE_ANNOUNCED_TOO_LARGE);
      stream.set_denominator(size != 0 ? size : announced);
      state_received(0, size != 0 ? size : announced);
    };
    options.sink = [&](std::string_view chunk) { stream.take(chunk); };

    setup_.fetch(package_request(url), options);
    if (!partial) throw NetworkError(messages::UPDATE_NO_ANSWER);
    stream.finish();
    file.rdbuf(nullptr);
    partial.reset();

    check_package(stream, size, digest);

    std::error_code ec;
    fs::rename(partial_path, final_path, ec);
    if (ec) throw FileError(file_error(messages::UPDATE_NOT_SAVED, final_path, ec.value()));
  } catch (...) {
    file.rdbuf(nullptr);
    partial.reset();
    std::error_code ignored;
    fs::remove(partial_path, ignored);
    throw;
  }
  state_progress(100);
  return final_path;
}

}  // namespace desktop_updater
