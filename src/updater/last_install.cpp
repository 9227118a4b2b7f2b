// The start's look back at the last install: the status record that the
// host and the installer scripts wrote, told to the console once, and what
// finished or abandoned installs left in the package folder.
#include <system_error>

#include "common/ascii.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/temp_sibling.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;

namespace {

// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t STATUS_FILE_LIMIT = 64 * 1024;
constexpr auto FRESH_PACKAGE_TIME = std::chrono::minutes(10);

bool package_file(const fs::path& file) {
  std::string name = platform::utf8_text(file.filename());
  if (name == OVERLAY_SCRIPT || name == SETUP_SCRIPT) return true;
  std::string lower = to_lower_ascii(name);
  return name.starts_with("Tavix-LAN-Control-") &&
         (lower.ends_with(".exe") || lower.ends_with(".zip") || lower.ends_with(".part"));
}

const char* outcome_name(LastInstall::Outcome outcome) {
  switch (outcome) {
    case LastInstall::Outcome::Succeeded:
      return "success";
    case LastInstall::Outcome::Failed:
      return "failed";
    case LastInstall::Outcome::Abandoned:
      break;
  }
  return "abandoned";
}

}  // namespace

namespace internal {

RecordReading read_status_record(std::string_view bytes, std::chrono::seconds age) {
  // The scripts write a byte-order mark, the host none.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  Json record;
  try {
    record = parse_json(bytes);
  } catch (const std::exception&) {
    return {};
  }
  if (!record.is_object()) return {};
  const std::string state = json_text(record, "state");
  LastInstall told{LastInstall::Outcome::Abandoned, json_text(record, "version"),
                   json_text(record, "message")};
  if (state == "success") {
    told.outcome = LastInstall::Outcome::Succeeded;
    return {told, false};
  }
  if (state == "failed") {
    told.outcome = LastInstall::Outcome::Failed;
    return {told, false};
  }
  // A script that started writes "waiting" at once and "installing" within
  // its wait for the old host; one that is still there may yet finish.
  std::chrono::seconds limit;
  if (state == "pending" || state == "waiting") {
    limit = SCRIPT_WAIT_LIMIT + SCRIPT_START_ROOM;
  } else if (state == "installing") {
    limit = INSTALL_RUN_LIMIT;
  } else {
    return {};
  }
  if (age <= limit) return {std::nullopt, true};
  return {told, false};
}

}  // namespace internal

void Updater::settle_last_install() {
  bool may_run = false;
  try {
    const fs::path path = _update_status_path();
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    if (!ec) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                  written);
      RecordReading reading = read_status_record(platform::read_file(path, STATUS_FILE_LIMIT), age);
      may_run = reading.may_run;
      if (reading.told) {
        {
          std::lock_guard guard(state_mutex_);
          last_install_ = reading.told;
        }
        // Told once: the next start has nothing to say about this install.
        fs::remove(path, ec);
      }
    }
  } catch (const std::exception&) {
    // An unreadable record tells nothing; the packages are still tidied.
  }
  remove_stale_downloads(may_run);
}

void Updater::remove_stale_downloads(bool install_may_run) const {
  try {
    platform::remove_files(setup_.update_folder(), platform::stale_temp_sibling);
  } catch (const std::exception&) {
    // No update folder holds nothing of ours.
  }
  try {
    // The package folder is the user's, not the data directory's: a host on
    // another data directory may be downloading. Windows refuses to remove
    // its open .part; elsewhere that download fails at its rename, as after
    // any broken download. A package and its script stay while the install
    // that they belong to may still run.
    // A package written lately may be another host's, between its download
    // and its hand-off: only older ones count as left over.
    const auto fresh_since = fs::file_time_type::clock::now() - FRESH_PACKAGE_TIME;
    platform::remove_files(_package_folder(), [&](const fs::path& file) {
      if (platform::stale_temp_sibling(file) || file.extension() == ".part") return true;
      if (install_may_run || !package_file(file)) return false;
      std::error_code ec;
      auto written = fs::last_write_time(file, ec);
      return !ec && written < fresh_since;
    });
  } catch (const std::exception&) {
    // A package folder that cannot be made or is refused holds nothing of ours.
  }
}

Reply Updater::details() const {
  Json reply{{"ok", true}};
  std::optional<std::string> unavailable = handoff_unavailable();
  reply["installs"] = !unavailable.has_value();
  // Where the program cannot replace itself, whatever installed it updates it.
  reply["update_way"] = !unavailable                             ? "install"
                        : platform::updates_by_package_manager() ? "package-manager"
                                                                 : "setup";
  std::lock_guard guard(state_mutex_);
  if (last_install_) {
    reply["last_install"] = Json{{"outcome", outcome_name(last_install_->outcome)},
                                 {"version", last_install_->version},
                                 {"message", last_install_->message}};
  } else {
    reply["last_install"] = nullptr;
  }
  if (received_) {
    reply["download"] = Json{{"received", received_->first}, {"total", received_->second}};
  } else {
    reply["download"] = nullptr;
  }
  return json_reply(200, reply);
}

Reply Updater::dismiss_last_install() {
  std::lock_guard guard(state_mutex_);
  last_install_.reset();
  return json_reply(200, Json{{"ok", true}});
}

}  // namespace desktop_updater
