// One host per data directory: the start that takes the directory's lock
// builds the host; a start that finds it held waits for the holder to
// become ready and reuses it. The lock comes first: while it is free no
// instance runs, and a program that answers at the recorded port is never
// asked.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/constants.hpp"
#include "launcher/desktop.hpp"
#include "platform/files.hpp"

namespace {

// Long enough for a holder slowed by a virus scan to bind and write its
// runtime record; short enough for a user who double-clicked.
constexpr auto HOLDER_WAIT = std::chrono::seconds(10);
// The wait may end up to one probe (HEALTH_PROBE_LIMIT) past HOLDER_WAIT.
constexpr auto HOLDER_POLL = std::chrono::milliseconds(100);

}  // namespace

InstanceClaim claim_data_dir(const std::filesystem::path& data_dir) {
  const auto deadline = std::chrono::steady_clock::now() + HOLDER_WAIT;
  for (;;) {
    // Taken again on every round: a holder that ended (or crashed) while we
    // waited has let go of it.
    if (auto lock = platform::InstanceLock::try_take(data_dir)) return {std::move(lock), {}};
    if (auto record = existing_instance(data_dir)) return {nullptr, std::move(record)};
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(std::string("Another start of ") + APP_NAME +
                               " holds the data directory " + platform::utf8_text(data_dir) +
                               " and did not become ready within " +
                               std::to_string(HOLDER_WAIT.count()) + " seconds");
    }
    std::this_thread::sleep_for(HOLDER_POLL);
  }
}
