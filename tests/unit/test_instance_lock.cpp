// The data directory's lock and the names of temporary siblings, on every
// system: what lets one start tell a live host or writer from a dead one.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/environment.hpp"
#include "platform/instance_lock.hpp"
#include "platform/process.hpp"
#include "platform/temp_sibling.hpp"
#include "scratch_dir.hpp"

namespace {

// Whether a start on another thread could take the lock now. (A Windows
// mutex belongs to a thread, and the thread that holds it could take it
// again; a start is another process, so ask from another thread.)
bool taken_elsewhere(const std::filesystem::path& data_dir) {
  return std::async(std::launch::async,
                    [&] { return platform::InstanceLock::try_take(data_dir) != nullptr; })
      .get();
}

}  // namespace

TEST(InstanceLock, OneHolderPerDirectoryUntilItLetsGo) {
  ScratchDir scratch;
  const auto data = scratch.path / "data";
  const auto other = scratch.path / "other";
  auto held = platform::InstanceLock::try_take(data);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(taken_elsewhere(data));
  // Another data directory is another lock.
  EXPECT_TRUE(taken_elsewhere(other));
  held.reset();
  EXPECT_TRUE(taken_elsewhere(data));
  if (!platform::IS_WINDOWS) {
    EXPECT_TRUE(std::filesystem::is_directory(data));  // made for the lock file
  }
}

TEST(InstanceLock, SameFolderByAnotherSpellingOfItsCase) {
  if (!platform::IS_WINDOWS) GTEST_SKIP() << "names differ by case only on Windows";
  ScratchDir scratch;
  auto held = platform::InstanceLock::try_take(scratch.path / "Data");
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(taken_elsewhere(scratch.path / "DATA"));
}

TEST(ProcessRunning, TellsThisProcessFromNone) {
  EXPECT_TRUE(platform::process_running(platform::process_id()));
  // Far above any process ID the systems hand out (Linux's limit is 2^22).
  EXPECT_FALSE(platform::process_running(2147483644));
  EXPECT_FALSE(platform::process_running(0));
  EXPECT_FALSE(platform::process_running(-4));
}

TEST(TempSiblingWriter, ReadsBackTheWriterOfEachFreshName) {
  const std::filesystem::path target = "/data/cloud-cookies.txt";
  auto first = platform::temp_sibling(target);
  auto second = platform::temp_sibling(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(platform::temp_sibling_writer(first), platform::process_id());
  EXPECT_EQ(platform::temp_sibling_writer(second), platform::process_id());
}

TEST(TempSiblingWriter, OnlyNamesOfThatForm) {
  const std::pair<const char*, std::optional<long>> cases[] = {
      {"cloud-cookies.txt.1234.0.tmp", 1234},
      {"runtime.json.7.12.tmp", 7},
      {"legacy-account-migrated-v1.99.3.tmp", 99},
      {"a.1.1.tmp", 1},
      {"cloud-cookies.txt.tmp", std::nullopt},       // an older program's, or the user's
      {"cloud-cookies.txt.1234.tmp", std::nullopt},  // no counter
      {".1234.0.tmp", std::nullopt},                 // no name before the ID
      {"cloud-cookies.txt.12a4.0.tmp", std::nullopt},
      {"cloud-cookies.txt.1234.0x.tmp", std::nullopt},
      {"cloud-cookies.txt.-5.0.tmp", std::nullopt},
      {"cloud-cookies.txt.+5.0.tmp", std::nullopt},
      {"cloud-cookies.txt..0.tmp", std::nullopt},
      {"cloud-cookies.txt.1234.0.tmp.part", std::nullopt},
      {"cloud-cookies.txt.1234.0.TMP", std::nullopt},
      {"cloud-cookies.txt.99999999999999999999.0.tmp", std::nullopt},  // too large for an ID
      {"Tavix-LAN-Control-v1.4.0.zip.part", std::nullopt},
  };
  for (const auto& [name, writer] : cases) {
    EXPECT_EQ(platform::temp_sibling_writer(std::filesystem::path("/data") / name), writer) << name;
  }
}
