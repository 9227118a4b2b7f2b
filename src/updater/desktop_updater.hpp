#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.hpp"
#include "common/json.hpp"

// The application's self-update: the update check with its memory and disk
// caches, the verified package download and the hand-off to an installer
// script that replaces the program after the host has ended.
namespace desktop_updater {

namespace fs = std::filesystem;

inline constexpr std::uint64_t UPDATE_MAX_BYTES = 134217728;  // 128 MiB
inline constexpr double AUTO_UPDATE_CHECK_MIN_INTERVAL_SECONDS = 7200;
inline constexpr double MEMORY_CACHE_SECONDS = 300;
inline constexpr double CHECK_TIMEOUT_SECONDS = 12;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60;
// The whole download may take this long plus a second for each
// DOWNLOAD_BYTES_PER_EXTRA_SECOND expected: a server slower than that over
// the whole package (a trickle that keeps each wait short) is cut off.
inline constexpr double DOWNLOAD_BASE_LIMIT_SECONDS = 60;
inline constexpr std::uint64_t DOWNLOAD_BYTES_PER_EXTRA_SECOND = 65536;
inline constexpr std::size_t DOWNLOAD_BLOCK_BYTES = 262144;
inline constexpr std::size_t INSTALL_BODY_LIMIT = 16384;
// Replies carry at most this many code points of a failure's message.
inline constexpr std::size_t MESSAGE_CODE_POINTS = 180;

inline constexpr const char* SETUP_PACKAGE = "inno-setup-v1";
inline constexpr const char* OVERLAY_PACKAGE = "zip-overlay-v1";

// A failure with a message meant for the console.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- Versions and trusted hosts ----------------------------------------

// Four numbers, each as decimal digits without leading zeros ("0" for zero),
// so that versions of any length compare without overflow.
using VersionTuple = std::array<std::string, 4>;
VersionTuple _version_tuple(std::string_view value);
bool _is_newer_version(std::string_view candidate, std::string_view current = APP_VERSION);

// Host name of the cloud base URL, lower case.
const std::string& cloud_host();
// The cloud host and its www subdomain.
const std::set<std::string>& UPDATE_HOSTS();
bool _validate_update_url(std::string_view url);
bool _validate_update_url(std::string_view url, const std::set<std::string>& hosts);

// ---- Update check -------------------------------------------------------

// A JSON value read "as text": a string as it is, absent or null as "",
// any other value in its JSON form.
std::string json_text(const Json& object, std::string_view key);

// Bytes that are not valid UTF-8 are dropped.
std::string drop_invalid_utf8(std::string_view bytes);

Json _cloud_request(const std::string& path, const std::string& method = "GET",
                    const std::optional<Json>& body = std::nullopt, double timeout = 10.0);
// A cloud answer's body as JSON; a body that is no JSON text (a leading
// byte-order mark included) gives the "not JSON" error object.
Json _cloud_answer_json(std::string_view body);
// The update manifest of an answer, with current_version and
// update_available added; UpdateError for a failed answer, or for an
// available update whose package type, URL or SHA-256 cannot be trusted.
Json _checked_manifest(Json answer);

// LOCALAPPDATA (on POSIX without it: the user's cache folder) joined with
// the product name, created on demand; when that fails, the same name in
// the temporary directory, kept for this user alone. UpdateError when
// neither can be used.
fs::path _update_folder_path(const std::string& file_name);
fs::path _update_check_cache_path();
std::optional<Json> _read_update_check_cache();
void _write_update_check_cache(const Json& manifest, double checked_at);

// ---- Package download ---------------------------------------------------

// The temporary directory joined with "TavixLANControlUpdate", created and
// kept for this user alone; NetworkError when another user could reach it.
fs::path _package_folder();
// Progress in percent of `count` bytes against a denominator, held to 0..99.
int download_progress(std::uint64_t count, std::uint64_t denominator);

// ---- Installer hand-off -------------------------------------------------

fs::path _update_status_path();
void _write_update_status_file(const Json& record);

struct UpdateWorker {
  fs::path script_path;
  fs::path install_dir;
  fs::path exe_path;
  fs::path status_path;
};
UpdateWorker _create_update_worker(const fs::path& package_path, const std::string& target_version);
UpdateWorker _create_setup_update_worker(const fs::path& package_path,
                                         const std::string& target_version);
// A setup program by its name (".exe" in any case); else an overlay archive.
bool is_setup_package(const fs::path& package_path);
// The PowerShell command line, one item per argument.
std::vector<std::string> installer_command(bool setup, const UpdateWorker& worker,
                                           const fs::path& package_path,
                                           const std::string& target_version, long pid);

}  // namespace desktop_updater
