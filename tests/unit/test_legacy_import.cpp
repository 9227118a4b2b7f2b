/*
 * Checks how old devices.json files become device records and in which places they are looked for.
 * LegacyFiles writes exact bytes into a folder of its own and passes the paths to legacy_devices,
 * which reads them in the order given. LegacyPlaces builds on it and sets the environment
 * variables from which legacy_paths derives its list. The tables then cover one concern each: the
 * outer shape of a file, the fields of a row, several files together, and the limits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "common/constants.hpp"
#include "lan/legacy_import.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

// A fresh folder of devices.json files for each test.
class LegacyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tavix-legacy-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The name may contain subfolders, which are created as needed.
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps Windows from changing line ends, so the file holds exactly the given
    // bytes. The temporary stream closes at the end of this statement, before anyone reads the
    // path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  Json read(const std::vector<fs::path>& paths) { return legacy_devices(paths); }
  // Writes the same devices.json on each call; opening it truncates the old content, so the cases
  // of a loop do not mix.
  Json read_one(const std::string& bytes) { return read({file("devices.json", bytes)}); }

  fs::path dir_;
};

Json record(const std::string& id, const std::string& name, const std::string& ip) {
  return Json{{"device_id", id}, {"name", name}, {"local_ip", ip}};
}

const std::string ROW =
    R"({"device_id": "KPTW4-0123456789AB", "name": "Hall", "local_ip": "192.168.1.20"})";
const Json ROW_RECORD = record("KPTW4-0123456789AB", "Hall", "192.168.1.20");

}  // namespace

TEST_F(LegacyFiles, FileShapes) {
  struct Case {
    std::string bytes;
    Json expected;
  };
  // Rows may stand in a list, in a list under "devices", or as the values of an object, where
  // values that are not rows are passed over. Once a "devices" key exists it alone decides: null
  // or an object there gives no records, even with a good row beside it. A leading byte-order mark
  // is accepted, while broken JSON and invalid UTF-8 give an empty list instead of an error.
  const Case cases[] = {
      {"[" + ROW + "]", Json::array({ROW_RECORD})},
      {R"({"devices": [)" + ROW + "]}", Json::array({ROW_RECORD})},
      {R"({"a": )" + ROW + R"(, "b": "text"})", Json::array({ROW_RECORD})},
      {"\xEF\xBB\xBF[" + ROW + "]", Json::array({ROW_RECORD})},
      {R"({"devices": null, "a": )" + ROW + "}", Json::array()},
      {R"({"devices": {"a": )" + ROW + "}}", Json::array()},
      {ROW.substr(0, 20), Json::array()},
      {"\"text\"", Json::array()},
      {"[\"\xFF\"]", Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_one(c.bytes), c.expected) << c.bytes;
}

TEST_F(LegacyFiles, RowRules) {
  struct Case {
    std::string row;
    Json expected;  // null: no record
  };
  const std::string hundred(100, 'n');
  const Case cases[] = {
      {R"("KPTW4-0123456789AB")", nullptr},
      {R"({"name": "x"})", nullptr},
      {R"({"device_id": "nope", "deviceId": "KPTW4-0123456789AB"})", nullptr},
      {R"({"device_id": 5})", nullptr},
      {R"({"device_id": ["KPTW4-0123456789AB"]})", nullptr},
      {R"({"device_id": "", "deviceId": "rs-qvwt4-00aabbccddee"})",
       record("RS-QVWT4-00AABBCCDDEE", "RS-QVWT4-00AABBCCDDEE", "")},
      {R"({"device_id": "kptw4-0123456789ab", "local_ip": "192.168.1.300", "ip": "192.168.1.5"})",
       record("KPTW4-0123456789AB", "KPTW4-0123456789AB", "")},
      {R"({"device_id": "KPTW4-0123456789AB", "local_ip": "", "ip": "192.168.1.5"})",
       record("KPTW4-0123456789AB", "KPTW4-0123456789AB", "192.168.1.5")},
      {R"({"device_id": "KPTW4-0123456789AB", "local_ip": 3232235530})",
       record("KPTW4-0123456789AB", "KPTW4-0123456789AB", "192.168.0.10")},
      {R"({"device_id": "KPTW4-0123456789AB", "local_ip": "8.8.8.8"})",
       record("KPTW4-0123456789AB", "KPTW4-0123456789AB", "")},
      {R"({"device_id": "KPTW4-0123456789AB", "name": ")" + hundred + "\"}",
       record("KPTW4-0123456789AB", std::string(80, 'n'), "")},
      {R"({"device_id": "KPTW4-0123456789AB", "name": ")" + std::string(30, 'x') +
           std::string("客厅") + std::string(60, 'y') + "\"}",
       record("KPTW4-0123456789AB", std::string(30, 'x') + "客厅" + std::string(48, 'y'), "")},
      {R"({"device_id": "KPTW4-0123456789AB", "name": 42})",
       record("KPTW4-0123456789AB", "42", "")},
      {R"({"device_id": "KPTW4-0123456789AB", "name": 0})",
       record("KPTW4-0123456789AB", "KPTW4-0123456789AB", "")},
  };
  for (const auto& c : cases) {
    // A refused row leaves an empty list, not a null entry in it.
    Json expected = c.expected.is_null() ? Json::array() : Json::array({c.expected});
    EXPECT_EQ(read_one("[" + c.row + "]"), expected) << c.row;
  }
}

TEST_F(LegacyFiles, AcrossFiles) {
  fs::path first = file("a/devices.json", "[" + ROW + "]");
  fs::path broken = file("b/devices.json", "[{");
  // Repeats the first file's ID under another name and adds a new ID, so the result shows that
  // only the repeated row is dropped, not its whole file.
  fs::path second = file("c/devices.json", R"([{"device_id": "KPTW4-0123456789AB", "name": "Other"},
      {"device_id": "KPTW4-0000000000FF"}])");
  fs::path folder = dir_ / "d";
  // Makes a folder that is itself called devices.json, so the path exists but is no file.
  fs::create_directories(folder / "devices.json");
  // a broken file, a folder and a missing file are skipped; the first file
  // that names an ID wins
  EXPECT_EQ(read({first, broken, folder / "devices.json", dir_ / "missing.json", second}),
            Json::array({ROW_RECORD, record("KPTW4-0000000000FF", "KPTW4-0000000000FF", "")}));
  // the same file twice gives no second record
  EXPECT_EQ(read({first, first}), Json::array({ROW_RECORD}));
}

TEST_F(LegacyFiles, SizeAndCountLimits) {
  std::string rows;
  for (int i = 0; i < 150; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "KPTW4-%012X", i);
    rows += std::string(i ? "," : "") + R"({"device_id": ")" + id + "\"}";
  }
  Json records = read_one("[" + rows + "]");
  ASSERT_EQ(records.size(), 100u);
  // The first 100 of the 150 rows are kept, so the last has number 99, which is 63 in hex.
  EXPECT_EQ(records[99]["device_id"], "KPTW4-000000000063");

  std::string row = "[" + ROW + "]";
  // Spaces after the list keep the JSON valid, so size is all that differs between the two files:
  // exactly 2 MiB is read, and one byte more makes the whole file count for nothing.
  std::string at_limit = row + std::string(2097152 - row.size(), ' ');
  EXPECT_EQ(read({file("limit/devices.json", at_limit)}), Json::array({ROW_RECORD}));
  EXPECT_EQ(read({file("over/devices.json", at_limit + " ")}), Json::array());
}

namespace {

// LegacyFiles with LOCALAPPDATA, APPDATA and the home folder under the
// test's control; their old values come back afterwards.
class LegacyPlaces : public LegacyFiles {
 protected:
  // Replaces the base version, so it has to call that itself or the folder would stay behind.
  void TearDown() override {
    env_.reset();
    LegacyFiles::TearDown();
  }
  // nullptr unsets the variable.
  void place(const char* name, const fs::path& value) {
    env_->set(name, platform::utf8_text(value).c_str());
  }
  // The overload that nullptr and string literals pick.
  void place(const char* name, const char* value) { env_->set(name, value); }
  // Keeps the folders as the outer order, with three files for each, so five folders give the
  // fifteen paths.
  static std::vector<fs::path> in_each(const std::vector<fs::path>& folders) {
    std::vector<fs::path> paths;
    for (const auto& folder : folders)
      for (const fs::path& name : {fs::path("data") / "devices.json", fs::path("devices.json"),
                                   fs::path("_internal") / "data" / "devices.json"})
        paths.push_back(folder / name);
    return paths;
  }

 private:
  // Held by pointer so that TearDown can end it before the fixture itself is destroyed.
  std::unique_ptr<ScopedEnv> env_ = std::make_unique<ScopedEnv>();
};

// The variable that names the home folder.
const char* const HOME = platform::IS_WINDOWS ? "USERPROFILE" : "HOME";

}  // namespace

TEST_F(LegacyPlaces, FifteenPathsFolderByFolder) {
  const fs::path local = dir_ / "local", roaming = dir_ / "roaming", home = dir_ / "home";
  place("LOCALAPPDATA", local);
  place("APPDATA", roaming);
  place(HOME, home);
  // Taken from the running test program, so the expected paths hold wherever it was built.
  fs::path program = platform::resolve(platform::executable_path()).parent_path();
  auto all = in_each({program, program.parent_path(), local / "Programs" / APP_NAME,
                      local / APP_NAME, roaming / APP_NAME});
  EXPECT_EQ(legacy_paths(dir_ / "elsewhere"), all);

  // the default data directory: only its own devices.json is left out
  auto without_own = all;
  // local / APP_NAME is the fourth folder and owns indexes 9 to 11; its plain devices.json is the
  // middle one. The files under data and _internal there stay in the list.
  without_own.erase(without_own.begin() + 10);
  EXPECT_EQ(legacy_paths(local / APP_NAME), without_own);

  // unset or empty: the home folder stands in, and the repeat stays
  place("LOCALAPPDATA", nullptr);
  // Both variables now lead to the home folder, so home / APP_NAME appears twice. That costs
  // nothing later, as reading the same file twice adds no record.
  place("APPDATA", "");
  EXPECT_EQ(legacy_paths(dir_ / "elsewhere"),
            in_each({program, program.parent_path(), home / "Programs" / APP_NAME, home / APP_NAME,
                     home / APP_NAME}));
}
