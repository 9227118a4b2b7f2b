// The real pieces of the updater: the system clock, this user's folders,
// the outgoing client and PowerShell.
#include <vector>

#include "common/errors.hpp"
#include "common/messages.hpp"
#include "net/http_client.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

using namespace internal;
using platform::utf8_path;

namespace {

constexpr const char* POWERSHELL = R"(WindowsPowerShell\v1.0\powershell.exe)";

// LOCALAPPDATA where it is set; a POSIX desktop keeps the same kind of data
// in the user's cache folder. The temporary folder is the last place, and
// there the folder must be this user's alone: other users could plant a
// cache or a status record in it otherwise.
fs::path real_update_folder() {
  std::vector<fs::path> folders;
  if (auto local_app_data = platform::env("LOCALAPPDATA")) {
    folders.push_back(utf8_path(*local_app_data) / utf8_path(APP_NAME));
  } else if (auto cache = platform::user_cache_dir()) {
    folders.push_back(*cache / utf8_path(APP_NAME));
  }
  folders.push_back(platform::temp_dir() / utf8_path(APP_NAME));
  for (std::size_t i = 0;; ++i) {
    try {
      platform::private_folder(folders[i]);
      return folders[i];
    } catch (const FileError& error) {
      if (i + 1 == folders.size())
        throw UpdateError(std::string(messages::UPDATE_FOLDER_UNUSABLE) + error.what());
    }
  }
}

// Windows gives every user a temporary folder of their own. The shared one
// of a POSIX system is open to every local user, any of whom could take the
// name first; there packages go with the user's other update files.
fs::path real_package_folder() {
  fs::path folder = platform::IS_WINDOWS ? platform::temp_dir() / PACKAGE_FOLDER_NAME
                                         : real_update_folder() / PACKAGE_FOLDER_NAME;
  try {
    platform::private_folder(folder);
  } catch (const FileError& error) {
    throw FileError(std::string(messages::UPDATE_FOLDER_UNUSABLE) + error.what());
  }
  return folder;
}

std::optional<std::string> real_powershell() {
  std::string program = platform::windows_tool(POWERSHELL);
  if (platform::IS_WINDOWS) {
    std::error_code ec;
    if (fs::is_regular_file(utf8_path(program), ec)) return program;
    return std::nullopt;
  }
  // Elsewhere a PowerShell may or may not be installed.
  if (platform::find_on_path(program)) return program;
  return std::nullopt;
}

}  // namespace

Setup real_setup() {
  return Setup{
      .clock = [] { return Clock::now(); },
      .update_folder = real_update_folder,
      .package_folder = real_package_folder,
      .fetch = [](const net::Request& request,
                  const net::Options& options) { return net::fetch(request, options); },
      .powershell = real_powershell,
      .start_detached =
          [](const std::vector<std::string>& argv) { platform::start_detached(argv); },
      .executable = [] { return platform::executable_path(); },
  };
}

Updater::Updater(Setup setup) : setup_(std::move(setup)) {}

}  // namespace desktop_updater
