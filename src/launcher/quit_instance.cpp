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

enum class LockHolder { none, some, unknown };

// Who holds the directory's lock; unknown when the lock cannot be made at
// all (a directory that does not exist, say).
LockHolder lock_holder(const fs::path& data_dir) {
  try {
    return platform::InstanceLock::try_take(data_dir) ? LockHolder::none : LockHolder::some;
  } catch (const std::exception&) {
    return LockHolder::unknown;
  }
}

}  // namespace

int quit_instance(const LaunchOptions& options) {
  fs::path data_dir = platform::resolve(chosen_data_dir(options));
  std::string folder = platform::utf8_text(data_dir);
  // Only a record whose host answers with its own instance is asked: a
  // record left behind names a process ID that may belong to anyone now.
  std::optional<Json> record = existing_instance(data_dir);
  // A holder of the lock that gave no answer is busy or stuck, not gone:
  // it is asked all the same where the request cannot reach another
  // process (request_quit with no process ID), and said to run otherwise.
  if (!record && lock_holder(data_dir) != LockHolder::some) {
    std::printf("%s is not running for %s\n", APP_NAME, folder.c_str());
    return 0;
  }
  long pid = record && (*record)["pid"].is_number_integer() ? (*record)["pid"].get<long>() : 0;
  if (!platform::request_quit(data_dir, pid)) {
    std::fprintf(stderr,
                 record ? "%s for %s did not take the request to end\n"
                        : "%s for %s runs but does not answer, and was not asked to end\n",
                 APP_NAME, folder.c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + QUIT_WAIT;
  while (lock_holder(data_dir) != LockHolder::none) {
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
