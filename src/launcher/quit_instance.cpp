// --quit: asks the live instance of the data directory to end, the way the
// setup program does before it replaces the program's files.
#include <cstdio>
#include <thread>

#include "common/constants.hpp"
#include "launcher/desktop.hpp"
#include "platform/files.hpp"
#include "platform/quit_request.hpp"

namespace fs = std::filesystem;

namespace {

// The host ends within a poll of its serve loop; a busy one may take longer
// to finish its replies.
constexpr auto QUIT_WAIT = std::chrono::seconds(15);
constexpr auto QUIT_POLL = std::chrono::milliseconds(100);

// Whether the directory's lock is free: its holder has ended.
bool holder_gone(const fs::path& data_dir) {
  try {
    return platform::InstanceLock::try_take(data_dir) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int quit_instance(const LaunchOptions& options) {
  fs::path data_dir = platform::resolve(chosen_data_dir(options));
  std::string folder = platform::utf8_text(data_dir);
  // Only a record whose host answers with its own instance is asked: a
  // record left behind names a process ID that may belong to anyone now.
  std::optional<Json> record = existing_instance(data_dir);
  if (!record) {
    std::printf("%s is not running for %s\n", APP_NAME, folder.c_str());
    return 0;
  }
  const Json& pid = (*record)["pid"];
  if (!platform::request_quit(data_dir, pid.is_number_integer() ? pid.get<long>() : 0)) {
    std::fprintf(stderr, "%s for %s did not take the request to end\n", APP_NAME, folder.c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + QUIT_WAIT;
  while (!holder_gone(data_dir)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "%s for %s did not end within %lld seconds\n", APP_NAME, folder.c_str(),
                   static_cast<long long>(QUIT_WAIT.count()));
      return 1;
    }
    std::this_thread::sleep_for(QUIT_POLL);
  }
  std::printf("%s for %s has ended\n", APP_NAME, folder.c_str());
  return 0;
}
