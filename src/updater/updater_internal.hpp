#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.hpp"
#include "common/json.hpp"
#include "updater/updater.hpp"

// The updater's own pieces, shared by its files and its tests; nothing
// outside src/updater/ includes this.
namespace desktop_updater::internal {

namespace fs = std::filesystem;

inline constexpr std::uint64_t UPDATE_MAX_BYTES = 128 * 1024 * 1024;
inline constexpr std::chrono::seconds AUTO_UPDATE_CHECK_MIN_INTERVAL_SECONDS{7200};
inline constexpr std::chrono::seconds MEMORY_CACHE_LIFETIME{300};
inline constexpr std::chrono::seconds CHECK_TIMEOUT{12};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};
// The whole download may take this long plus a second for each
// DOWNLOAD_BYTES_PER_EXTRA_SECOND expected: a server slower than that over
// the whole package (a trickle that keeps each wait short) is cut off.
inline constexpr std::chrono::seconds DOWNLOAD_BASE_LIMIT{60};
inline constexpr std::uint64_t DOWNLOAD_BYTES_PER_EXTRA_SECOND = 64 * 1024;
inline constexpr std::size_t DOWNLOAD_BLOCK_BYTES = 256 * 1024;
// How long the scripts wait for the old host before they stop it, and the
// room after that in which a "pending" or "waiting" record may still be
// taken up by a script that runs.
inline constexpr std::chrono::seconds SCRIPT_WAIT_LIMIT{90};
inline constexpr std::chrono::seconds SCRIPT_START_ROOM{60};
// A setup may wait long for the user's consent; an "installing" record older
// than this belongs to a script that was stopped.
inline constexpr std::chrono::hours INSTALL_RUN_LIMIT{6};

inline constexpr const char* SETUP_PACKAGE = "inno-setup-v1";
inline constexpr const char* OVERLAY_PACKAGE = "zip-overlay-v1";
inline constexpr const char* PACKAGE_FOLDER_NAME = "TavixLANControlUpdate";
inline constexpr const char* OVERLAY_SCRIPT = "apply-update.ps1";
inline constexpr const char* SETUP_SCRIPT = "apply-setup-update.ps1";
inline constexpr const char* STATUS_FILE = "update-status.json";
inline constexpr const char* CACHE_FILE = "update-check-cache.json";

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
extern const std::string CLOUD_HOST;
// The cloud host and its www subdomain.
struct UpdateHosts {
  std::array<std::string, 2> names;
  bool contains(std::string_view host) const { return host == names[0] || host == names[1]; }
};
extern const UpdateHosts UPDATE_HOSTS;
bool _validate_update_url(std::string_view url, const UpdateHosts& hosts = UPDATE_HOSTS);

// ---- Check --------------------------------------------------------------

// A JSON value read "as text": a string as it is, absent or null as "",
// any other value in its JSON form.
std::string json_text(const Json& object, std::string_view key);
// `download_url`, or `package_url` when that is absent or empty; trimmed.
std::string package_url(const Json& manifest);
// Bytes that are not valid UTF-8 are dropped.
std::string drop_invalid_utf8(std::string_view bytes);
// A cloud answer's body as JSON; a body that is no JSON text (a leading
// byte-order mark included) gives the "not JSON" error object.
Json _cloud_answer_json(std::string_view body);
// The update manifest of an answer, with current_version and
// update_available added; UpdateError for a failed answer, or for an
// available update whose package type, URL or SHA-256 cannot be trusted.
Json _checked_manifest(Json answer);

// Seconds since the Unix epoch with fraction, as the cache file holds them,
// and back; cut to whole seconds for the state record.
double epoch_seconds(Clock::time_point time);
Clock::time_point from_epoch_seconds(double seconds);
std::int64_t whole_seconds(Clock::time_point time);

// The message of the exception being handled, cut for a reply. Call it only
// inside a catch block.
std::string failure_message();

// ---- Download -----------------------------------------------------------

// Progress in percent of `count` bytes against a denominator, held to 0..99.
int download_progress(std::uint64_t count, std::uint64_t denominator);

// ---- Hand-off -----------------------------------------------------------

// The installer scripts as they stand in the source tree, embedded at build
// time (see embed_scripts.cmake).
extern const std::string_view APPLY_UPDATE_SCRIPT;
extern const std::string_view APPLY_SETUP_UPDATE_SCRIPT;
// The bytes of a script file as Windows PowerShell must find them: UTF-8
// with a byte-order mark (without it the Chinese texts are read in the
// system's code page) and CR LF line ends, whatever the checkout holds.
std::string script_file_bytes(std::string_view text);

// A setup program by its name (".exe" in any case); else an overlay archive.
bool is_setup_package(const fs::path& package_path);
// Whether this user may create files in the folder. An install into a folder
// that only an administrator may change (a per-machine install) needs the
// rights; any other install runs as the user, who must keep the program.
bool folder_writable(const fs::path& folder);

struct Handoff {
  std::string powershell;
  fs::path script_path;
  fs::path package_path;
  fs::path install_dir;
  fs::path exe_path;
  fs::path status_path;
  std::string target_version;
  long pid = 0;
  bool elevate = false;
};
// The PowerShell command line, one item per argument.
std::vector<std::string> installer_command(const Handoff& handoff);

// What the last status record says, given its bytes (the host's form or a
// script's, with or without a byte-order mark) and the time since it was
// written: an outcome to tell, or nullopt when there is none to tell;
// `may_run` says whether its install may still be under way.
struct RecordReading {
  std::optional<LastInstall> told;
  bool may_run = false;
};
RecordReading read_status_record(std::string_view bytes, std::chrono::seconds age);

}  // namespace desktop_updater::internal
