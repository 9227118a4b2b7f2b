#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "launcher/command_line.hpp"
#include "platform/instance_lock.hpp"

// The packaged-files root: the directory of the running executable, resolved.
std::filesystem::path bundle_root();

// LOCALAPPDATA, else XDG_DATA_HOME (when absolute), else ~/.local/share,
// joined with the application's name.
std::filesystem::path default_data_dir();

// The default data directory to use now. When XDG_DATA_HOME moved the
// default away from ~/.local/share, a folder at the old place is moved over
// once, in one rename; it stays in use where it is when that cannot be done
// (another file system, a host of an older version still running there).
std::filesystem::path settled_default_data_dir();

// The data directory as given (unresolved): the option, or the default.
std::filesystem::path chosen_data_dir(const LaunchOptions& options);

// Opens the URL in the default browser; its outcome is ignored.
void open_browser(const std::string& url);

// How long the reuse check waits for a health answer (to connect and for
// each read). It runs only while a process holds the data directory's lock,
// so a host is known to run: on a loaded machine a second is too little.
inline constexpr std::chrono::milliseconds HEALTH_PROBE_LIMIT{4000};

// The runtime record of a live instance serving this data directory, or
// nothing: its health answer must name the recorded instance, and the
// socket that gives it must be the recorded process's.
std::optional<Json> existing_instance(const std::filesystem::path& data_dir,
                                      std::chrono::milliseconds probe_limit = HEALTH_PROBE_LIMIT);

// What a start found on its data directory: the directory's lock, now its
// own, or the runtime record of the holder, which became ready meanwhile.
struct InstanceClaim {
  std::unique_ptr<platform::InstanceLock> lock;
  std::optional<Json> running;
};

// Takes the data directory's lock; while another process holds it, waits a
// bounded time for that holder to become ready and gives its record. A free
// lock means that no instance runs, whatever the runtime record names.
// Raises a start-up error when the holder never becomes ready.
InstanceClaim claim_data_dir(const std::filesystem::path& data_dir);

// Removes what killed runs left in the data directory: temporary siblings
// whose writer is gone. Only for the holder of the directory's lock.
void remove_leftovers(const std::filesystem::path& data_dir);

// --quit: asks the live instance of the data directory to end and waits
// until it has, a bounded time; also a holder of the directory's lock that
// does not answer, where the system lets only that host be asked. The exit
// status: 0 ended or none was running, 1 not ended or not asked.
int quit_instance(const LaunchOptions& options);

// The start-up sequence; returns when the host has stopped or a live
// instance was reused.
void serve(const LaunchOptions& options);

// The program's entry, given the command line.
int desktop_main(int argc, char** argv);
