/*
 * Takes an install request from the check to a detached PowerShell process that replaces the
 * program. install() asks for the manifest, downloads the package and passes it to
 * _launch_update_worker, which writes the script and a "pending" record before starting that
 * process. _update_lock is held for the whole attempt, state_mutex_ only for short accesses to
 * fields that other requests read. Once an installer has been started, handed_off_ turns further
 * installs away as busy.
 */
#include <system_error>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/messages.hpp"
#include "platform/crypto.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;
using platform::utf8_text;

namespace {

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", while a CR already there would be doubled.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Parses the install request's body, before the cloud is asked. No body or an
// empty one counts as an empty object.
Json install_request_body(const std::optional<std::string>& body) {
  // Text that cannot be parsed throws, which install() turns into a failed result. A valid value
  // that is no object passes here and is refused there later.
  if (!body || body->empty()) return Json::object();
  return parse_json(*body);
}

}  // namespace

namespace internal {

// Chooses both the script and the name of its package parameter, so the launch and the command
// line must both ask here.
bool is_setup_package(const fs::path& package_path) {
  return to_lower_ascii(utf8_text(package_path)).ends_with(".exe");
}

bool folder_writable(const fs::path& folder) {
  // Trying is the only answer that holds for every system: permission bits,
  // access lists, read-only mounts and a folder that is not there all count.
  fs::path probe = folder / (".tavix-write-test-" + hex_text(platform::random_bytes(8)));
  try {
    // The reset closes the new file at once, since Windows would not remove it while it is open.
    platform::create_new_file(probe).reset();
  } catch (const std::exception&) {
    return false;
  }
  std::error_code ignored;
  // A probe that cannot be removed does not change the answer: creating it has already shown that
  // the folder can be written.
  fs::remove(probe, ignored);
  return true;
}

std::vector<std::string> installer_command(const Handoff& handoff) {
  const bool setup = is_setup_package(handoff.package_path);
  // Each value is an item of its own, so a path with blanks needs no quoting here. PowerShell's
  // own options must come before -File, because all that follows the script's path goes to the
  // script as its parameters.
  std::vector<std::string> argv{handoff.powershell,
                                "-NoProfile",
                                "-ExecutionPolicy",
                                "Bypass",
                                "-File",
                                utf8_text(handoff.script_path),
                                setup ? "-SetupPath" : "-PackagePath",
                                utf8_text(handoff.package_path),
                                "-InstallDir",
                                utf8_text(handoff.install_dir),
                                "-ExePath",
                                utf8_text(handoff.exe_path),
                                "-OldPid",
                                std::to_string(handoff.pid),
                                "-TargetVersion",
                                handoff.target_version,
                                "-StatusPath",
                                utf8_text(handoff.status_path)};
  // Only a folder that the user cannot change asks for administrator rights.
  if (handoff.elevate) argv.push_back("-Elevate");
  return argv;
}

}  // namespace internal

fs::path Updater::_update_status_path() const {
  return _update_folder_path(STATUS_FILE);
}

void Updater::_write_update_status_file(const Json& record) const {
  try {
    platform::write_file_atomically(_update_status_path(), with_crlf(json_indented(record)));
  } catch (const std::exception&) {
    // The record only tells the next start; the install goes on without it.
  }
}

// Prepares all that the installer needs on disk and returns the paths for its command line;
// nothing is started yet.
Updater::Worker Updater::create_worker(const char* script_name, std::string_view script,
                                       const char* pending_message,
                                       const std::string& target_version) {
  Worker worker;
  const fs::path executable = setup_.executable();
  worker.install_dir = executable.parent_path();
  worker.exe_path = worker.install_dir / executable.filename();
  worker.status_path = _update_status_path();
  worker.script_path = _package_folder() / script_name;
  platform::write_file_atomically(worker.script_path, script_file_bytes(script));
  // Written after the script, so that a script that could not be saved leaves no new pending
  // record. The next start takes "pending" for an install that may still run until its time limit
  // has passed, then for an abandoned one.
  _write_update_status_file(Json{{"state", "pending"},
                                 {"version", target_version},
                                 {"message", pending_message},
                                 {"time", whole_seconds(setup_.clock())}});
  return worker;
}

// The package path plays no part in the worker; it goes on the command line.
Updater::Worker Updater::_create_update_worker(const fs::path& /*package_path*/,
                                               const std::string& target_version) {
  return create_worker(OVERLAY_SCRIPT, APPLY_UPDATE_SCRIPT, messages::UPDATE_OVERLAY_PENDING,
                       target_version);
}

Updater::Worker Updater::_create_setup_update_worker(const fs::path& /*package_path*/,
                                                     const std::string& target_version) {
  return create_worker(SETUP_SCRIPT, APPLY_SETUP_UPDATE_SCRIPT, messages::UPDATE_SETUP_PENDING,
                       target_version);
}

// An empty result means that a hand-off is possible; otherwise it holds the message for the user,
// chosen by how this system gets its updates.
std::optional<std::string> Updater::handoff_unavailable() const {
  if (setup_.powershell()) return std::nullopt;
  return platform::updates_by_package_manager() ? messages::UPDATE_NO_HANDOFF_POSIX
                                                : messages::UPDATE_NO_HANDOFF_WINDOWS;
}

void Updater::_launch_update_worker(const fs::path& package_path,
                                    const std::string& target_version) {
  std::optional<std::string> powershell = setup_.powershell();
  if (!powershell) throw UpdateError(*handoff_unavailable());
  const bool setup = is_setup_package(package_path);
  Worker worker = setup ? _create_setup_update_worker(package_path, target_version)
                        : _create_update_worker(package_path, target_version);
  // The script file must exist by now. The process id is this host's own, so that the script can
  // wait for it to end before replacing files.
  setup_.start_detached(
      installer_command(Handoff{*powershell, worker.script_path, package_path, worker.install_dir,
                                worker.exe_path, worker.status_path, target_version,
                                platform::process_id(), !folder_writable(worker.install_dir)}));
  // Reached only when the start did not throw, so a failed start is never shown as installing.
  state_installing(target_version);
}

InstallResult Updater::install(const std::function<std::optional<std::string>()>& read_body) {
  using Outcome = InstallResult::Outcome;
  // A second request is told "busy" at once instead of waiting behind a long download.
  std::unique_lock install(_update_lock, std::try_to_lock);
  if (!install.owns_lock()) return {Outcome::Busy, "", ""};
  {
    // After a hand-off the host is about to end: a second installer must
    // not start beside the first.
    std::lock_guard guard(state_mutex_);
    if (handed_off_) return {Outcome::Busy, "", ""};
  }

  std::string latest;
  bool downloading = false;
  try {
    Json body = install_request_body(read_body());
    // Where no installer can run, nothing is worth downloading.
    if (auto reason = handoff_unavailable()) throw UpdateError(*reason);
    Json manifest = _get_update_manifest(true);
    auto available = manifest.find("update_available");
    latest = json_text(manifest, "latest_version");
    // Only a JSON true counts; a missing key or the text "true" means no update.
    if (available == manifest.end() || *available != true) return {Outcome::NoUpdate, "", ""};
    if (!body.is_object()) throw BadInput(messages::BODY_NOT_OBJECT);
    // The caller may name the version it was shown. With "1.4.0" wanted and "1.5.0" now latest,
    // nothing is downloaded; without a version, the latest is taken. The texts must match exactly,
    // so "1.5" is not "1.5.0".
    if (std::string wanted = json_text(body, "version"); !wanted.empty() && wanted != latest) {
      return {Outcome::VersionChanged, "", ""};
    }
    // From here on a failure also goes into the shared install state; earlier ones are only
    // returned to the caller.
    downloading = true;
    fs::path package = _download_update_package(manifest);
    _launch_update_worker(package, latest);
    std::lock_guard guard(state_mutex_);
    // Set only after the launch has succeeded, so a failed attempt can be repeated.
    handed_off_ = true;
    received_.reset();
    return {Outcome::Started, latest, ""};
  } catch (...) {
    std::string message = failure_message();
    if (downloading) state_install_failed(std::string(trim_ascii(latest)), message);
    {
      std::lock_guard guard(state_mutex_);
      // Clears the byte counts, or details() would go on reporting a download that has ended.
      received_.reset();
    }
    return {Outcome::Failed, "", message};
  }
}

}  // namespace desktop_updater
