#pragma once
#include <chrono>
#include <filesystem>

namespace platform {

// How the host of a data directory learns that another process of the same
// user (its own setup or uninstaller, or a start with --quit) wants it to
// end. Windows: a named event of the session, named from the directory as
// the instance lock is, which a caller that knows only the directory can
// set. POSIX: SIGTERM, which the caller sends to the process that the
// directory's live runtime record names.
class QuitListener {
 public:
  // Starts listening for the host of `data_dir` (resolved). Raises
  // NetworkError when the system refuses.
  explicit QuitListener(const std::filesystem::path& data_dir);
  ~QuitListener();
  QuitListener(const QuitListener&) = delete;
  QuitListener& operator=(const QuitListener&) = delete;

  // True once a request came; false when `limit` passed without one.
  bool wait(std::chrono::milliseconds limit);

 private:
  // Windows: the event's handle; POSIX: the flag that SIGTERM sets.
  void* event_ = nullptr;
};

// Asks the host of `data_dir`, running as process `pid`, to end. False when
// no such host listens (the event does not exist, or the process is gone).
// `pid` 0 stands for a host whose process is not known for sure: Windows
// asks it all the same, as only the directory's host makes its event;
// POSIX asks no one, as a signal would go to whatever process the ID names.
bool request_quit(const std::filesystem::path& data_dir, long pid);

}  // namespace platform
