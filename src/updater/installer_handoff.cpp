#include <functional>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "updater/desktop_updater.hpp"
#include "updater/installer_scripts.hpp"
#include "updater/update_support.hpp"
#include "updater/updater.hpp"

namespace desktop_updater {

namespace {

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

UpdateWorker create_worker(const char* script_name, std::string_view script,
                           const char* pending_message, const std::string& target_version) {
  UpdateWorker worker;
  const fs::path executable = platform::executable_path();
  worker.install_dir = executable.parent_path();
  worker.exe_path = worker.install_dir / executable.filename();
  worker.status_path = _update_status_path();
  worker.script_path = _package_folder() / script_name;
  platform::write_file_atomically(worker.script_path, script_file_bytes(script));
  _write_update_status_file(Json{{"state", "pending"},
                                 {"version", target_version},
                                 {"message", pending_message},
                                 {"time", whole_seconds(wall_seconds())}});
  return worker;
}

// Parses the install request's body, before the cloud is asked. No body or an
// empty one counts as an empty object.
Json install_request_body(const std::optional<std::string>& body) {
  if (!body || body->empty()) return Json::object();
  return parse_json(*body);
}

}  // namespace

bool is_setup_package(const fs::path& package_path) {
  return to_lower_ascii(utf8_text(package_path)).ends_with(".exe");
}

fs::path _update_status_path() {
  return _update_folder_path("update-status.json");
}

void _write_update_status_file(const Json& record) {
  try {
    platform::write_file_atomically(_update_status_path(), with_crlf(json_indented(record)));
  } catch (const std::exception&) {
    // Nothing reads the record back; the install goes on without it.
  }
}

// The package path plays no part in the worker; it goes on the command line.
UpdateWorker _create_update_worker(const fs::path& /*package_path*/,
                                   const std::string& target_version) {
  return create_worker("apply-update.ps1", APPLY_UPDATE_SCRIPT, "更新包已校验，等待安装",
                       target_version);
}

UpdateWorker _create_setup_update_worker(const fs::path& /*package_path*/,
                                         const std::string& target_version) {
  return create_worker("apply-setup-update.ps1", APPLY_SETUP_UPDATE_SCRIPT,
                       "Setup.exe 已校验，等待安装", target_version);
}

std::vector<std::string> installer_command(bool setup, const UpdateWorker& worker,
                                           const fs::path& package_path,
                                           const std::string& target_version, long pid) {
  return {platform::windows_tool(R"(WindowsPowerShell\v1.0\powershell.exe)"),
          "-NoProfile",
          "-ExecutionPolicy",
          "Bypass",
          "-File",
          utf8_text(worker.script_path),
          setup ? "-SetupPath" : "-PackagePath",
          utf8_text(package_path),
          "-InstallDir",
          utf8_text(worker.install_dir),
          "-ExePath",
          utf8_text(worker.exe_path),
          "-OldPid",
          std::to_string(pid),
          "-TargetVersion",
          target_version,
          "-StatusPath",
          utf8_text(worker.status_path)};
}

void Updater::_launch_update_worker(const fs::path& package_path,
                                    const std::string& target_version) {
  const bool setup = is_setup_package(package_path);
  UpdateWorker worker = setup ? _create_setup_update_worker(package_path, target_version)
                              : _create_update_worker(package_path, target_version);
  // Elsewhere than on Windows a PowerShell may or may not be installed; say
  // so plainly instead of a bare "cannot start".
  if (!platform::IS_WINDOWS && !platform::find_on_path("powershell.exe")) {
    throw NetworkError("找不到 Windows PowerShell (powershell.exe)，无法启动安装程序");
  }
  platform::start_detached(
      installer_command(setup, worker, package_path, target_version, platform::process_id()));
  state_installing(target_version);
}

Updater::InstallOutcome Updater::install(
    const std::function<std::optional<std::string>()>& read_body) {
  std::unique_lock install(_update_lock, std::try_to_lock);
  if (!install.owns_lock()) {
    return {json_reply(409, error_reply("已有更新任务")), false, {}};
  }

  int status = 200;
  Json reply;
  bool started = false;
  std::string latest;
  bool downloading = false;
  try {
    Json body = install_request_body(read_body());
    Json manifest = _get_update_manifest(true);
    auto available = manifest.find("update_available");
    latest = json_text(manifest, "latest_version");
    if (available == manifest.end() || *available != true) {
      reply = Json{{"ok", true}, {"update_available", false}};
    } else if (!body.is_object()) {
      throw BadInput("Request body must be a JSON object");
    } else if (std::string wanted = json_text(body, "version");
               !wanted.empty() && wanted != latest) {
      status = 409;
      reply = error_reply("最新版本已变化，请重新检查");
    } else {
      downloading = true;
      fs::path package = _download_update_package(manifest);
      _launch_update_worker(package, latest);
      started = true;
      reply = Json{{"ok", true}, {"installing", true}, {"latest_version", latest}};
    }
  } catch (...) {
    std::string message = failure_message();
    if (downloading) state_install_failed(std::string(trim_ascii(latest)), message);
    status = 502;
    reply = error_reply(message);
  }

  return {json_reply(status, reply), started, std::move(install)};
}

}  // namespace desktop_updater
