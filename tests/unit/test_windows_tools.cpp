#include <gtest/gtest.h>

#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

constexpr const char* POWERSHELL = R"(WindowsPowerShell\v1.0\powershell.exe)";

}  // namespace

TEST(WindowsTools, NamedByTheirFullPathInTheSystemFolder) {
  if constexpr (!platform::IS_WINDOWS) {
    // Elsewhere only a stand-in on PATH can answer to the name.
    EXPECT_EQ(platform::windows_tool(POWERSHELL), "powershell.exe");
    EXPECT_EQ(platform::windows_tool("netsh.exe"), "netsh.exe");
    return;
  }
  // Without SystemRoot the "?" yields a path that cannot match, so the test fails instead of
  // throwing.
  std::string system = platform::env("SystemRoot").value_or("?") + R"(\system32\)";
  EXPECT_TRUE(iequals_ascii(platform::windows_tool("netsh.exe"), system + "netsh.exe"));
  EXPECT_TRUE(iequals_ascii(platform::windows_tool(POWERSHELL), system + POWERSHELL));
}

TEST(WindowsTools, ABareNameIsNeverLookedFor) {
  if constexpr (!platform::IS_WINDOWS) GTEST_SKIP() << "Windows searches the program's folder";
  // The search order would look in the program's and the working folder first.
  for (const char* name : {"netsh.exe", "netsh", R"(.\netsh.exe)"}) {
    try {
      platform::run_captured({name, "wlan"}, std::chrono::seconds(8));
      ADD_FAILURE() << name << " was started";
    } catch (const NetworkError& error) {
      // The wording tells this refusal from any other NetworkError.
      EXPECT_NE(std::string(error.what()).find("not a full path"), std::string::npos)
          << error.what();
    }
  }
  // The same tool runs once its full path is given, so the refusals above were about the name.
  auto run = platform::run_captured({platform::windows_tool("netsh.exe"), "wlan", "show"},
                                    std::chrono::seconds(8));
  EXPECT_EQ(run.exit_code, 0);
}
