#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"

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

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("tavix-platform-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Two instances or two update checks write the same file at once: every
// write succeeds, a reader sees one whole content at any moment, and no
// temporary file stays behind.
TEST(WriteFileAtomically, ConcurrentWritersNeverTearOrFail) {
  TempDir dir;
  const auto file = dir.path / "runtime.json";
  constexpr int WRITERS = 4;
  constexpr int ROUNDS = 150;
  std::vector<std::string> contents;
  for (int i = 0; i < WRITERS; ++i)
    contents.push_back(std::string(40000 + 1000 * i, static_cast<char>('a' + i)));
  platform::write_file_atomically(file, contents[0]);

  std::atomic<int> failed_writes{0}, torn_reads{0}, reads{0};
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      ++reads;
      try {
        std::string seen = platform::read_file(file);
        if (std::find(contents.begin(), contents.end(), seen) == contents.end()) ++torn_reads;
      } catch (const FileError&) {
        ++torn_reads;  // the file was missing for a moment
      }
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < ROUNDS; ++round) {
        try {
          platform::write_file_atomically(file, contents[i], i % 2 == 0);
        } catch (const FileError&) {
          ++failed_writes;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"runtime.json"});
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNothingOnFailure) {
  TempDir dir;
  const auto file = dir.path / "cloud-cookies.txt";
  // A sibling an older version left with the name it used to take.
  platform::write_file_atomically(dir.path / "cloud-cookies.txt.tmp", "left over");
  ::chmod((dir.path / "cloud-cookies.txt.tmp").c_str(), 0666);
  platform::write_file_atomically(file, "old");
  ::chmod(file.c_str(), 0644);
  platform::write_file_atomically(file, "new", true);
  EXPECT_EQ(platform::read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(platform::read_file(dir.path / "cloud-cookies.txt.tmp"), "left over");

  // Nowhere to put the sibling, and a folder the rename cannot replace.
  EXPECT_THROW(platform::write_file_atomically(dir.path / "missing" / "f", "x"), FileError);
  std::filesystem::create_directories(dir.path / "taken" / "inside");
  EXPECT_THROW(platform::write_file_atomically(dir.path / "taken", "x"), FileError);
  EXPECT_EQ(names_in(dir.path),
            (std::set<std::string>{"cloud-cookies.txt", "cloud-cookies.txt.tmp", "taken"}));
}

TEST(OwnerOnlyFolders, NewOnesForTheUserAloneOldOnesAsTheyAre) {
  TempDir dir;
  std::filesystem::create_directories(dir.path / "old");
  ::chmod((dir.path / "old").c_str(), 0755);
  platform::create_owner_only_folders(dir.path / "old" / "new" / "data");
  platform::create_owner_only_folders(dir.path / "old" / "new" / "data");  // made already
  EXPECT_EQ(mode_of(dir.path / "old"), 0755u);
  EXPECT_EQ(mode_of(dir.path / "old" / "new"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "old" / "new" / "data"), 0700u);
  // A file where a folder should be.
  platform::write_file_atomically(dir.path / "file", "x");
  EXPECT_THROW(platform::create_owner_only_folders(dir.path / "file"), FileError);
  EXPECT_THROW(platform::create_owner_only_folders(dir.path / "file" / "data"), FileError);
}

}  // namespace

// Connection threads get a small stack; the deepest work a request may
// bring (JSON at the nesting limit, parsed, copied, written, freed) must fit.
TEST(ThreadStacks, HoldTheDeepestJsonTheHostAccepts) {
  platform::prepare_process();
  std::string text(MAX_JSON_DEPTH, '[');
  text += std::string(MAX_JSON_DEPTH, ']');
  std::string written;
  std::thread([&] {
    Json value = parse_json(text);
    Json copy = value;
    written = json_compact(copy);
  }).join();
  EXPECT_EQ(written, text);
}

// A file is read whole, also one that is larger than any single read.
TEST(ReadFile, WholeFilesOfEverySize) {
  TempDir dir;
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 1048577u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
    std::filesystem::path file = dir.path / ("f" + std::to_string(size));
    platform::write_file_atomically(file, bytes);
    EXPECT_EQ(platform::read_file(file), bytes) << size;
    if (size > 1) {
      EXPECT_THROW(platform::read_file(file, size - 1), FileError) << size;
    }
  }
  EXPECT_THROW(platform::read_file(dir.path), FileError);
  EXPECT_THROW(platform::read_file(dir.path / "missing"), FileError);
}
