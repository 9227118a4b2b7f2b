#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace {

// HOME as the user set it, else the account's own home folder.
TEST(HomeDir, FollowsHomeThenTheAccountDatabase) {
  const char* saved = std::getenv("HOME");
  std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  std::string account_home = entry->pw_dir;

  ::setenv("HOME", "/tmp/some-home", 1);
  EXPECT_EQ(platform::home_dir(), "/tmp/some-home");
  ::unsetenv("HOME");
  EXPECT_EQ(platform::home_dir(), account_home.empty() ? "/" : account_home);

  if (original) ::setenv("HOME", original->c_str(), 1);
}

}  // namespace
