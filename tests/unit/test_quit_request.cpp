// Quit requests: what the setup program and --quit use to end the host of
// one data directory.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/quit_request.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono_literals;

TEST(QuitRequest, ReachesTheHostListeningForItsDirectoryOnly) {
  ScratchDir scratch;
  const auto data = scratch.path / "data";
  // Nobody listens yet: the request finds no host to ask.
  EXPECT_FALSE(platform::request_quit(data, 0));

  platform::QuitListener listener(data);
  EXPECT_FALSE(listener.wait(50ms));
  EXPECT_TRUE(platform::request_quit(data, platform::process_id()));
  EXPECT_TRUE(listener.wait(30s));
  // Once asked, it stays asked: a second look does not miss it.
  EXPECT_TRUE(listener.wait(0ms));
}
