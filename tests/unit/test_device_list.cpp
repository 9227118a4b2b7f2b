/*
 * Checks the stored device list through single entries, replacement of the whole list, restarts,
 * failed writes and concurrent use. Requests go in as JSON text, and results are compared in the
 * reply, in state() and in the bytes of devices.json. Each accepted change raises the version by
 * one, so an expected version is the count of changes made so far on that folder. A refused or
 * failed change must leave the version, the list and the file as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/messages.hpp"
#include "lan/device_list.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace device_list;

namespace {

// In milliseconds, as records store it. The name of a file set aside uses whole seconds, here
// 1700000000.
constexpr std::int64_t NOW_MS = 1700000000123;
const std::string ID = "KPTW4-0123456789AB";
const std::string OTHER_ID = "KPTW4-00000000000C";

// Wraps the text in an optional because the list also takes a request without a body; that case is
// passed as nullopt directly.
std::optional<std::string> body(const Json& value) {
  return value.dump();
}

// Counts pieces, not bytes: 80 times a two-byte letter gives 160 bytes but 80 code points.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Pads the decimal number with zeros to twelve digits, so 7 gives KPTW4-000000000007. The number
// must not be negative, as its sign would end up among the digits. ID and OTHER_ID contain letters
// and so never collide with these.
std::string device_id(int n) {
  std::string digits = std::to_string(n);
  return "KPTW4-" + std::string(12 - digits.size(), '0') + digits;
}

std::string file_bytes(const fs::path& path) {
  return platform::read_file(path);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The data folder's devices.json and a list on it with a fixed clock; a new
// list on the same folder stands for a restart.
class DeviceListFolder : public ::testing::Test {
 protected:
  fs::path file() const { return scratch_.path / FILE_NAME; }
  DeviceList& list() { return *list_; }
  void restart() {
    // The new list is built before the assignment destroys the old one, so for a moment both exist
    // on the same folder.
    list_ = std::make_unique<DeviceList>(scratch_.path, [] { return NOW_MS; });
  }

  Json entry(const Json& request) { return list().change_entry(body(request)); }
  // Sends one entry change and returns the reply; a refusal comes out as an exception.
  Json merge(const std::string& id, const Json& fields) {
    return entry({{"device_id", id}, {"fields", fields}});
  }
  Reply replace(const Json& request) { return list().replace(body(request)); }
  // The error text of a refused change, or "" when it passed.
  template <typename Change>
  std::string refusal(Change change) {
    // Only BadInput is turned into text. Another kind of exception passes through and fails the
    // test instead of looking like a refusal.
    try {
      change();
    } catch (const BadInput& error) {
      return error.what();
    }
    return "";
  }

  // Must stay declared before list_: the list's initializer uses this path, and members are
  // destroyed in reverse order, so the list goes before its folder.
  ScratchDir scratch_{"tavix-device-list-"};
  std::unique_ptr<DeviceList> list_ =
      std::make_unique<DeviceList>(scratch_.path, [] { return NOW_MS; });
};

// The record expected for a device added at NOW_MS: a blank one with the given fields laid over
// it. Fields not given therefore have to be at their blank values, or the comparison fails.
Json record(const std::string& id, const Json& fields) {
  Json full = blank_record(id, NOW_MS);
  for (const auto& [key, value] : fields.items()) full[key] = value;
  return full;
}

}  // namespace

TEST(DeviceListEntry, MergesOnlyTheSentFieldsNormalised) {
  const Json held = {
      {"name", "Hall"}, {"groups", {"a"}}, {"local_ip", "192.168.1.20"}, {"seen_at", 5}};
  struct Case {
    const char* what;
    Json fields;
    Json changed;  // the fields of the record that differ from the held one
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"unsent fields stay", {{"device_name", "Panel"}}, {{"device_name", "Panel"}}},
      {"names cut to 80 code points, never split",
       {{"name", repeat(e_acute, 100)}, {"legacy_name", repeat("x", 81)}},
       {{"name", repeat(e_acute, 80)}, {"legacy_name", repeat("x", 80)}}},
      {"groups: cut to 40, empty and repeated ones dropped",
       {{"groups", {repeat("g", 41), repeat("g", 40), "", "b", "b"}}},
       {{"groups", {repeat("g", 40), "b"}}}},
      {"a public address becomes empty", {{"local_ip", "8.8.8.8"}}, {{"local_ip", ""}}},
      {"an address as its number, unknown fields dropped",
       {{"local_ip", 3232235797u}, {"colour", "red"}, {"device_id", OTHER_ID}},
       {{"local_ip", "192.168.1.21"}}},
      {"a padded address becomes empty, times set",
       {{"local_ip", "192.168.001.20"}, {"seen_at", 0}, {"added", 42}},
       {{"local_ip", ""}, {"seen_at", 0}, {"added", 42}}},
      {"groups emptied", {{"groups", Json::array()}}, {{"groups", Json::array()}}},
  };
  // A new folder and list for each case keep the cases apart and make the version 2 each time: the
  // first entry creates the record, the second merges into it.
  for (const auto& c : cases) {
    ScratchDir folder("tavix-device-list-");
    DeviceList list(folder.path, [] { return NOW_MS; });
    list.change_entry(body({{"device_id", ID}, {"fields", held}}));
    Json reply = list.change_entry(body({{"device_id", ID}, {"fields", c.fields}}));
    // Starts from the held record and overrides just the listed fields, so a change to a field
    // that was not sent shows up as a difference.
    Json expected = record(ID, held);
    for (const auto& [key, value] : c.changed.items()) expected[key] = value;
    EXPECT_EQ(reply, (Json{{"ok", true}, {"version", 2}, {"device", expected}})) << c.what;
    EXPECT_EQ(list.state()["devices"], Json::array({expected})) << c.what;
  }
}

TEST_F(DeviceListFolder, EntryCreatesWithTheIdInCapitalsAddedNow) {
  // The ID arrives in small letters and is stored in capitals, so both spellings mean the same
  // device.
  Json reply = merge("kptw4-0123456789ab", {{"name", "Hall"}});
  EXPECT_EQ(reply,
            (Json{{"ok", true}, {"version", 1}, {"device", record(ID, {{"name", "Hall"}})}}));
}

TEST_F(DeviceListFolder, RefusedEntriesChangeNothing) {
  merge(ID, {{"name", "Hall"}});
  const std::string before = file_bytes(file());
  struct Case {
    std::optional<std::string> body;
    std::string error;  // "" for the reader's own invalid-JSON text
  };
  auto text = [](const Json& value) { return std::optional<std::string>(value.dump()); };
  // An entry needs either fields or a forget that is true; forget set to false, or both together,
  // is refused. A wrong type is refused too, null included, and not treated as absent. Seventeen
  // groups are one too many and are refused rather than cut, unlike names that are too long.
  const Case cases[] = {
      {std::nullopt, ""},
      {"{\"device_id\": ", ""},
      {"[]", messages::LIST_BAD_FORMAT},
      {text({{"fields", {{"name", "x"}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", "nope"}, {"fields", Json::object()}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", 5}, {"fields", Json::object()}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"forget", false}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"forget", true}, {"fields", Json::object()}}),
       messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", Json::array()}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"name", 5}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"name", nullptr}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"seen_at", -1}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"added", 1.5}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"seen_at", "5"}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"groups", "a"}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", ID}, {"fields", {{"groups", {"a", 1}}}}}), messages::LIST_BAD_FORMAT},
      {text({{"device_id", OTHER_ID},
             {"fields",
              {{"groups",
                {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                 "16", "17"}}}}}),
       messages::LIST_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    std::string error = refusal([&] { list().change_entry(c.body); });
    // The first two bodies, one missing and one cut short, fail in the JSON reader. Its wording is
    // not pinned, only that there is a text and that it is not the list's own format message.
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty()) << c.body.value_or("(none)");
      EXPECT_NE(error, messages::LIST_BAD_FORMAT) << c.body.value_or("(none)");
    } else {
      EXPECT_EQ(error, c.error) << c.body.value_or("(none)");
    }
  }
  EXPECT_TRUE(file_bytes(file()) == before);  // the file unchanged
  EXPECT_EQ(list().state()["version"], 1);
  EXPECT_EQ(list().state()["devices"], Json::array({record(ID, {{"name", "Hall"}})}));
}

TEST_F(DeviceListFolder, ForgetRemovesAndRemembersUntilTheDeviceComesBack) {
  merge(ID, {{"name", "Hall"}});
  merge(OTHER_ID, {{"name", "Door"}});
  Json forgot = entry({{"device_id", ID}, {"forget", true}});
  // Two added devices and this removal make version 3. A removed device is answered with a null
  // record.
  EXPECT_EQ(forgot, (Json{{"ok", true}, {"version", 3}, {"device", nullptr}}));
  // Forgetting twice, or a device never listed, repeats no ID.
  entry({{"device_id", ID}, {"forget", true}});
  // A device that was never listed is remembered as forgotten all the same, with its ID in
  // capitals.
  entry({{"device_id", "kptw4-0000000000ff"}, {"forget", true}});
  Json state = list().state();
  EXPECT_EQ(state["devices"], Json::array({record(OTHER_ID, {{"name", "Door"}})}));
  EXPECT_EQ(state["forgotten"], Json::array({ID, "KPTW4-0000000000FF"}));
  // The two repeated requests changed little or nothing in the list but still count as changes: 3
  // + 2 = 5.
  EXPECT_EQ(state["version"], 5);

  // Added again: a new record, no longer forgotten.
  EXPECT_EQ(merge(ID, {{"seen_at", 9}})["device"], record(ID, {{"seen_at", 9}}));
  EXPECT_EQ(list().state()["forgotten"], Json::array({"KPTW4-0000000000FF"}));
}

TEST_F(DeviceListFolder, ReplaceNeedsTheCurrentVersion) {
  // Version 0 is that of a list nothing has been written to yet, so the first replacement has to
  // name it.
  Json first = {{"version", 0},
                {"devices", {{{"device_id", "kptw4-0123456789ab"}, {"name", "Hall"}, {"x", 1}}}},
                {"forgotten", {OTHER_ID}}};
  Reply replaced = replace(first);
  EXPECT_EQ(replaced.status, 200);
  // Unknown fields dropped, the rest as a blank record's, never "added now".
  Json hall = blank_record(ID, 0);
  hall["name"] = "Hall";
  Json expected = {
      {"ok", true}, {"version", 1}, {"devices", Json::array({hall})}, {"forgotten", {OTHER_ID}}};
  EXPECT_EQ(parse_json(replaced.body), expected);
  EXPECT_EQ(list().state(), expected);

  const std::string before = file_bytes(file());
  // The list is at version 1 now. 0 is behind it and 2 and 7 are ahead, and all three are refused:
  // the version must be equal, not just recent enough.
  for (int stale : {0, 2, 7}) {
    Json again = {{"version", stale}, {"devices", Json::array()}, {"forgotten", Json::array()}};
    Reply refused = replace(again);
    // A version conflict comes back as a reply with status 409, whereas a malformed list throws
    // BadInput.
    EXPECT_EQ(refused.status, 409) << stale;
    EXPECT_EQ(parse_json(refused.body),
              (Json{{"ok", false}, {"error", messages::LIST_CHANGED_ELSEWHERE}}))
        << stale;
  }
  EXPECT_TRUE(file_bytes(file()) == before);  // the file unchanged
  EXPECT_EQ(list().state(), expected);

  // An entry moves the version on too, so an older page's list is refused.
  merge(ID, {{"name", "Hall 2"}});
  EXPECT_EQ(
      replace({{"version", 1}, {"devices", Json::array()}, {"forgotten", Json::array()}}).status,
      409);
  EXPECT_EQ(
      replace({{"version", 2}, {"devices", Json::array()}, {"forgotten", Json::array()}}).status,
      200);
}

TEST_F(DeviceListFolder, ReplaceNormalisesTheWholeList) {
  Json request = {{"version", 0},
                  {"devices",
                   {{{"device_id", ID}, {"name", "first"}},
                    {{"device_id", OTHER_ID}, {"groups", {"a", "a"}}, {"local_ip", "1.2.3.4"}},
                    {{"device_id", ID.substr(0, 6) + "0123456789ab"}, {"name", "again"}}}},
                  {"forgotten", {OTHER_ID, "kptw4-0000000000ff", "KPTW4-0000000000FF"}}};
  Json state = parse_json(replace(request).body);
  Json first = blank_record(ID, 0);
  first["name"] = "first";
  Json other = blank_record(OTHER_ID, 0);
  other["groups"] = {"a"};
  EXPECT_EQ(state["devices"], Json::array({first, other}));
  // A listed device is not forgotten; a forgotten ID counts once.
  EXPECT_EQ(state["forgotten"], Json::array({"KPTW4-0000000000FF"}));
}

TEST_F(DeviceListFolder, RefusedListsChangeNothing) {
  merge(ID, {{"name", "Hall"}});
  const std::string before = file_bytes(file());
  // Counts from 0 up to and including MAX_DEVICES, which makes one device more than the list may
  // hold.
  Json many = Json::array();
  for (int n = 0; n <= static_cast<int>(MAX_DEVICES); ++n)
    many.push_back({{"device_id", device_id(n)}});
  // Within the device count, but written larger than the host reads back.
  Json heavy = Json::array();
  // Sixteen groups of 40 code points each, with different first letters so that none is cut or
  // dropped as a repeat. One takes 1 + 39 * 4 = 157 bytes, all of them 2512. With a name of 320
  // bytes, 800 devices come to at least 2265600 bytes, above the 2 MiB limit of 2097152.
  Json groups = Json::array();
  for (int g = 0; g < 16; ++g)
    groups.push_back(std::string(1, static_cast<char>('a' + g)) + repeat("\xF0\x9F\x98\x80", 39));
  for (int n = 0; n < 800; ++n)
    heavy.push_back({{"device_id", device_id(n)},
                     {"name", repeat("\xF0\x9F\x98\x80", 80)},
                     {"groups", groups}});
  // Names version 1, the current one after the merge above, so a refusal is about the content and
  // not about a stale version.
  auto list_of = [](const Json& devices) {
    return Json{{"version", 1}, {"devices", devices}, {"forgotten", Json::array()}};
  };
  struct Case {
    const char* what;
    std::optional<std::string> body;
    std::string error;
  };
  const Case cases[] = {
      {"no version", body({{"devices", Json::array()}, {"forgotten", Json::array()}}),
       messages::LIST_BAD_FORMAT},
      {"no forgotten", body({{"version", 1}, {"devices", Json::array()}}),
       messages::LIST_BAD_FORMAT},
      {"version as text",
       body({{"version", "1"}, {"devices", Json::array()}, {"forgotten", Json::array()}}),
       messages::LIST_BAD_FORMAT},
      {"devices not a list",
       body({{"version", 1}, {"devices", Json::object()}, {"forgotten", Json::array()}}),
       messages::LIST_BAD_FORMAT},
      {"a bad forgotten ID",
       body({{"version", 1}, {"devices", Json::array()}, {"forgotten", {"nope"}}}),
       messages::LIST_BAD_FORMAT},
      {"a record without ID", body(list_of({{{"name", "x"}}})), messages::LIST_BAD_FORMAT},
      {"a record of a wrong type", body(list_of({ID})), messages::LIST_BAD_FORMAT},
      {"a wrong field type", body(list_of({{{"device_id", ID}, {"seen_at", true}}})),
       messages::LIST_BAD_FORMAT},
      {"too many devices", body(list_of(many)), messages::LIST_TOO_LARGE},
      {"a file too large", body(list_of(heavy)), messages::LIST_TOO_LARGE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { list().replace(c.body); }), c.error) << c.what;
  EXPECT_TRUE(file_bytes(file()) == before);  // the file unchanged
  EXPECT_EQ(list().state()["version"], 1);

  // One more device than the list holds, entry by entry.
  many.erase(many.end() - 1);
  // The last and the first device are gone now, which leaves MAX_DEVICES - 1; adding ID fills the
  // list exactly. The device dropped from the end is the one the next merge tries to add, so it
  // really is a new one.
  many.erase(many.begin());
  many.push_back({{"device_id", ID}});
  ASSERT_EQ(replace(list_of(many)).status, 200);
  EXPECT_EQ(refusal([&] {
              merge(device_id(MAX_DEVICES), {{"name", "x"}});
            }),
            messages::LIST_TOO_LARGE);
  // The limit stops new devices only: a device already in a full list can still be changed.
  EXPECT_EQ(refusal([&] { merge(ID, {{"name", "still fits"}}); }), "");
}

TEST_F(DeviceListFolder, RestartKeepsTheList) {
  merge(ID, {{"name", "Hall"}, {"groups", {"a"}}});
  merge(OTHER_ID, {{"name", "Door"}});
  entry({{"device_id", OTHER_ID}, {"forget", true}});
  // Two devices added and one forgotten, so the state to survive the restart holds a record, a
  // forgotten ID and version 3.
  Json before = list().state();
  restart();
  EXPECT_EQ(list().state(), before);
  // The file stays in the shape older installations read.
  Json stored = parse_json(file_bytes(file()));
  EXPECT_EQ(stored["devices"][0]["device_id"], ID);
  EXPECT_EQ(stored["devices"][0]["name"], "Hall");
  EXPECT_EQ(stored["version"], 3);
  // Names and addresses are the user's own (Windows: the profile is private).
  if (!platform::IS_WINDOWS) {
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Numbering goes on from the stored 3 and does not start again, so a version handed out before
  // the restart cannot come up a second time for a different list.
  EXPECT_EQ(merge(ID, {{"seen_at", 1}})["version"], 4);
}

TEST_F(DeviceListFolder, UnreadableFileIsSetAsideNeverOverwritten) {
  const std::string valid =
      Json{{"version", 3}, {"devices", Json::array()}, {"forgotten", Json::array()}}.dump();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // One bad record is enough to set the whole file aside; the list is not loaded in part. The last
  // case is valid JSON followed by spaces, so its size alone makes it unreadable.
  const Case cases[] = {
      {"cut short", valid.substr(0, 20)},
      {"not UTF-8",
       "{\"version\": 1, \"devices\": [{\"device_id\": \"\xFF\"}], \"forgotten\": []}"},
      {"a bare list", "[]"},
      {"a bad record", R"({"version": 1, "devices": [{"device_id": "nope"}], "forgotten": []})"},
      {"a negative version", R"({"version": -1, "devices": [], "forgotten": []})"},
      {"over 2 MiB", valid + std::string(MAX_FILE_BYTES, ' ')},
  };
  // The name carries the clock's whole seconds, giving devices.unreadable-1700000000. As the plain
  // name is already taken below, the file set aside must get the suffix -2.
  const std::string aside = "devices.unreadable-" + std::to_string(NOW_MS / 1000);
  for (const auto& c : cases) {
    ScratchDir folder("tavix-device-list-aside-");
    // One earlier file set aside in the same second stays as it is.
    write_bytes(folder.path / (aside + ".json"), "earlier");
    write_bytes(folder.path / FILE_NAME, c.bytes);
    DeviceList list(folder.path, [] { return NOW_MS; });
    EXPECT_EQ(list.state(), (Json{{"ok", true},
                                  {"version", 0},
                                  {"devices", Json::array()},
                                  {"forgotten", Json::array()}}))
        << c.what;
    // The damaged file has left its place before the first change, so the write that follows has
    // nothing of the user's to overwrite.
    EXPECT_FALSE(fs::exists(folder.path / FILE_NAME)) << c.what;
    list.change_entry(body({{"device_id", ID}, {"fields", {{"name", "new"}}}}));
    EXPECT_EQ(file_bytes(folder.path / (aside + "-2.json")), c.bytes) << c.what;
    EXPECT_EQ(file_bytes(folder.path / (aside + ".json")), "earlier") << c.what;
    // The list started empty at version 0, so the first entry makes it 1 whatever version the
    // damaged file gave.
    EXPECT_EQ(parse_json(file_bytes(folder.path / FILE_NAME))["version"], 1) << c.what;
  }
}

TEST_F(DeviceListFolder, FailedWriteChangesNeitherFileNorList) {
  merge(ID, {{"name", "Hall"}});
  const Json before = list().state();
  const std::string stored = file_bytes(file());
  struct Case {
    const char* what;
    std::function<void()> break_folder;
    std::function<void()> mend_folder;
  };
  // Lies beside the scratch folder, not in it, so that the whole folder can be renamed away and
  // back.
  const fs::path moved = scratch_.path.string() + "-moved";
  const Case cases[] = {
      // The rename finds a folder with content where the file was.
      {"the file's place taken by a folder",
       [&] {
         fs::rename(file(), scratch_.path / "kept.json");
         fs::create_directories(file() / "inside");
       },
       [&] {
         fs::remove_all(file());
         fs::rename(scratch_.path / "kept.json", file());
       }},
      // No folder to write the temporary file into.
      {"the data folder gone", [&] { fs::rename(scratch_.path, moved); },
       [&] { fs::rename(moved, scratch_.path); }},
  };
  // Each case tries the three kinds of change while the folder is broken: merging, forgetting and
  // replacing. The folder is mended at the end, so the next case starts from the same state.
  for (const auto& c : cases) {
    c.break_folder();
    EXPECT_THROW(merge(ID, {{"name", "lost"}}), FileError) << c.what;
    EXPECT_THROW(entry({{"device_id", ID}, {"forget", true}}), FileError) << c.what;
    // Names the current version, so the request passes the version check and fails at the write,
    // not with a 409.
    EXPECT_THROW(
        replace({{"version", 1}, {"devices", Json::array()}, {"forgotten", Json::array()}}),
        FileError)
        << c.what;
    // Compared while the folder is still broken, so the list held in memory must itself be
    // unchanged; it cannot have been read again from the file.
    EXPECT_EQ(list().state(), before) << c.what;
    c.mend_folder();
    EXPECT_EQ(file_bytes(file()), stored) << c.what;
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path), fs::directory_iterator()), 1)
        << c.what;
  }
  // Six changes failed in the two cases and none used up a version number, so this one takes the
  // list from 1 to 2.
  EXPECT_EQ(merge(ID, {{"name", "Hall 2"}})["version"], 2);
}

TEST_F(DeviceListFolder, ConcurrentEntriesForDifferentDevicesAreAllKept) {
  constexpr int THREADS = 8;
  constexpr int EACH = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // Each thread has its own range of IDs: thread 2 writes devices 50 to 74. They share the one
    // list, so its changes must not overlap, or one thread's write would drop another's.
    threads.emplace_back([this, t] {
      for (int i = 0; i < EACH; ++i) {
        std::string id = device_id(t * EACH + i);
        merge(id, {{"name", id}});
        // A second change to the same device, so a merge that worked from an outdated record would
        // lose the name set just before.
        merge(id, {{"groups", {"g" + std::to_string(t)}}});
      }
    });
  }
  // The threads use the list through the fixture, so they must have ended before restart()
  // replaces it. Reading the list anew then checks the file and not just the memory.
  for (auto& thread : threads) thread.join();
  restart();
  Json state = list().state();
  // 8 threads with 25 devices and two changes each make 400 versions and 200 devices; a lost
  // change would leave a number short.
  EXPECT_EQ(state["version"], 2 * THREADS * EACH);
  ASSERT_EQ(state["devices"].size(), static_cast<std::size_t>(THREADS * EACH));
  for (const auto& device : state["devices"]) {
    EXPECT_EQ(device["name"], device["device_id"]);
    EXPECT_EQ(device["groups"].size(), 1u);
  }
}
