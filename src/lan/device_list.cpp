/*
 * Request bodies and the stored file pass through the same normalisation, so the list in memory
 * has one shape whatever its source. The public operations take the mutex, load the file if that
 * has not happened yet, and work on the held list. A change is built as a separate value with the
 * version raised by one, then committed: first to disk, then to memory. An exception before the
 * file is written therefore leaves the held list as it was.
 */
#include "lan/device_list.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/messages.hpp"
#include "common/utf8.hpp"
#include "lan/device_id.hpp"
#include "lan/private_address.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace device_list {

namespace {

[[noreturn]] void bad_format() {
  throw BadInput(messages::LIST_BAD_FORMAT);
}

bool contains(const Json& array, const Json& value) {
  return std::find(array.begin(), array.end(), value) != array.end();
}

// The unsigned case comes first because converting a value such as 9223372036854775808 straight to
// int64 would turn it negative instead of showing that it is too large.
std::int64_t whole_number(const Json& value) {
  // Integers only, never below 0; a fraction or a number past int64 is refused.
  if (!value.is_number_integer()) bad_format();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) bad_format();
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  std::int64_t number = value.get<std::int64_t>();
  if (number < 0) bad_format();
  return number;
}

std::string cut_text(const Json& value, std::size_t max_code_points) {
  if (!value.is_string()) bad_format();
  return cut_code_points(value.get_ref<const std::string&>(), max_code_points);
}

// Duplicates are compared after the cut, so two names that share their first 40 code points become
// one group. The limit counts what remains: 20 entries with 5 distinct names pass, 17 distinct
// names are refused.
Json normal_groups(const Json& value) {
  if (!value.is_array()) bad_format();
  Json groups = Json::array();
  for (const auto& item : value) {
    std::string group = cut_text(item, MAX_GROUP_CODE_POINTS);
    if (!group.empty() && !contains(groups, group)) groups.push_back(std::move(group));
  }
  if (groups.size() > MAX_GROUPS) bad_format();
  return groups;
}

std::string required_id(const Json& object) {
  if (!object.is_object()) bad_format();
  auto found = object.find("device_id");
  std::string id = found == object.end() ? "" : canonical_device_id(*found);
  if (id.empty()) bad_format();
  return id;
}

const Json& member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end()) bad_format();
  return *found;
}

// The checked, normalised {"version", "devices", "forgotten"} of a request
// body or of the stored file. A device listed twice counts once (the first
// one); a forgotten ID that is listed too is not forgotten.
Json normal_list(const Json& value) {
  if (!value.is_object()) bad_format();
  std::int64_t version = whole_number(member(value, "version"));
  const Json& rows = member(value, "devices");
  const Json& forgotten_rows = member(value, "forgotten");
  if (!rows.is_array() || !forgotten_rows.is_array()) bad_format();
  // Counts the rows as sent, before duplicates are dropped.
  if (rows.size() > MAX_DEVICES) throw BadInput(messages::LIST_TOO_LARGE);

  Json devices = Json::array();
  Json ids = Json::array();
  for (const auto& row : rows) {
    std::string id = required_id(row);
    // Starting from a blank record gives every field a value even when the row leaves it out;
    // `added` is then 0.
    Json record = blank_record(id, 0);
    // Merged before the duplicate check, so a malformed row refuses the whole list even when its
    // ID was already seen.
    merge_fields(record, row);
    if (contains(ids, id)) continue;
    ids.push_back(id);
    devices.push_back(std::move(record));
  }
  Json forgotten = Json::array();
  for (const auto& row : forgotten_rows) {
    std::string id = canonical_device_id(row);
    if (id.empty()) bad_format();
    if (!contains(ids, id) && !contains(forgotten, id)) forgotten.push_back(std::move(id));
  }
  return Json{
      {"version", version}, {"devices", std::move(devices)}, {"forgotten", std::move(forgotten)}};
}

Json parsed_body(const std::optional<std::string>& body) {
  return parse_json(body.value_or(""));  // no body is no JSON either
}

// The stored list, or nullopt when the file cannot be read or holds no list.
std::optional<Json> stored_list(const fs::path& path) {
  // Unreadable, not JSON and wrongly shaped all give the same answer, since the caller treats them
  // alike: the file is set aside.
  try {
    std::string text = platform::read_file(path, MAX_FILE_BYTES);
    auto parsed = try_parse_json(text);
    if (!parsed) return std::nullopt;
    return normal_list(*parsed);
  } catch (const FileError&) {
    return std::nullopt;
  } catch (const BadInput&) {
    return std::nullopt;
  }
}

// Moves an unreadable file out of the way under a name no earlier one has.
void set_aside(const fs::path& path, std::int64_t seconds) {
  std::string stem = "devices.unreadable-" + std::to_string(seconds);
  // For second 1700000000 the names tried are devices.unreadable-1700000000.json, then the same
  // with -2, -3 and so on. The check looks at the link itself, so a dangling symlink also counts
  // as taken.
  for (int repeat = 1;; ++repeat) {
    std::string suffix = repeat == 1 ? "" : "-" + std::to_string(repeat);
    fs::path target = path.parent_path() / (stem + suffix + ".json");
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) continue;
    fs::rename(path, target, error);
    if (!error) return;
    throw FileError("cannot set aside " + platform::utf8_text(path) + ": " +
                    platform::error_text(error));
  }
}

}  // namespace

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Json blank_record(const std::string& device_id, std::int64_t added) {
  return Json{{"device_id", device_id}, {"local_ip", ""},         {"name", ""},
              {"device_name", ""},      {"legacy_name", ""},      {"seen_at", 0},
              {"added", added},         {"groups", Json::array()}};
}

// Fields not given keep the value the record has. `device_id` is among the keys passed over, so a
// request cannot change a record's ID this way. A throw can leave the record half merged, so
// callers pass one that is not yet in the held list.
void merge_fields(Json& record, const Json& fields) {
  if (!fields.is_object()) bad_format();
  for (const auto& [key, value] : fields.items()) {
    if (key == "local_ip") {
      record[key] = private_ip(value).value_or("");
    } else if (key == "name" || key == "device_name" || key == "legacy_name") {
      record[key] = cut_text(value, MAX_NAME_CODE_POINTS);
    } else if (key == "seen_at" || key == "added") {
      record[key] = whole_number(value);
    } else if (key == "groups") {
      record[key] = normal_groups(value);
    }
  }
}

}  // namespace device_list

using namespace device_list;

DeviceList::DeviceList(fs::path data_dir, Clock now_ms)
    : data_dir_(std::move(data_dir)), now_ms_(std::move(now_ms)) {}

Json DeviceList::state() {
  std::lock_guard lock(mutex_);
  load();
  return state_reply();
}

Reply DeviceList::replace(const std::optional<std::string>& body) {
  // Checked before the lock is taken, so a malformed body fails without touching the file or
  // holding up other requests.
  Json next = normal_list(parsed_body(body));
  std::lock_guard lock(mutex_);
  load();
  // Guards against overwriting a change the sender has not seen: with version 7 held, a body with
  // 7 is stored as 8, and a second body still carrying 7 gets the 409.
  if (next["version"] != list_["version"])
    return json_reply(409, error_reply(messages::LIST_CHANGED_ELSEWHERE));
  next["version"] = list_["version"].get<std::int64_t>() + 1;
  commit(std::move(next));
  return json_reply(200, state_reply());
}

Json DeviceList::change_entry(const std::optional<std::string>& body) {
  Json request = parsed_body(body);
  std::string id = required_id(request);
  auto fields = request.find("fields");
  auto forget = request.find("forget");
  bool forgets = forget != request.end() && *forget == true;
  // Exactly one of the two must be asked for: both or neither is refused. Only a literal true
  // counts as forgetting, so "forget": false beside "fields" is a plain edit.
  if ((fields == request.end()) == !forgets || (fields != request.end() && !fields->is_object()))
    bad_format();

  std::lock_guard lock(mutex_);
  load();
  // A full copy, so that a refused field or a failed write leaves list_ and its version alone.
  Json next = list_;
  Json& devices = next["devices"];
  Json& forgotten = next["forgotten"];
  auto held = std::find_if(devices.begin(), devices.end(),
                           [&id](const Json& record) { return record["device_id"] == id; });
  // Stays null when forgetting, and is answered that way.
  Json device = nullptr;
  if (forgets) {
    if (held != devices.end()) devices.erase(held);
    // An ID that was not listed is still recorded as forgotten, and the version still rises.
    if (!contains(forgotten, id)) forgotten.push_back(id);
  } else {
    // The cap stops only new devices; with 1000 listed, the existing ones can still be edited.
    if (held == devices.end() && devices.size() >= MAX_DEVICES)
      throw BadInput(messages::LIST_TOO_LARGE);
    // The current time is only the default for a new device: an `added` among the fields replaces
    // it.
    device = held == devices.end() ? blank_record(id, now_ms_()) : *held;
    merge_fields(device, *fields);
    if (held == devices.end())
      devices.push_back(device);
    else
      *held = device;
    // Editing a forgotten device brings it back, which keeps an ID from standing in both lists.
    auto was_forgotten = std::find(forgotten.begin(), forgotten.end(), id);
    if (was_forgotten != forgotten.end()) forgotten.erase(was_forgotten);
  }
  next["version"] = list_["version"].get<std::int64_t>() + 1;
  commit(std::move(next));
  return Json{{"ok", true}, {"version", list_["version"]}, {"device", std::move(device)}};
}

void DeviceList::load() {
  if (loaded_) return;
  fs::path path = data_dir_ / FILE_NAME;
  std::error_code error;  // a status the system refuses counts as a file
  bool present = fs::symlink_status(path, error).type() != fs::file_type::not_found;
  std::optional<Json> stored = present ? stored_list(path) : std::nullopt;
  // Kept aside, never written over: the person may still want what it holds.
  if (present && !stored) set_aside(path, now_ms_() / 1000);
  // With no usable file the list starts at version 0, in memory only; the first change writes
  // version 1.
  list_ = stored ? std::move(*stored)
                 : Json{{"version", 0}, {"devices", Json::array()}, {"forgotten", Json::array()}};
  // Set last, so when setting the old file aside throws, the next call tries the load again.
  loaded_ = true;
}

void DeviceList::commit(Json next) {
  std::string text = json_indented(next);
  // The limit is the one used for reading, so a file too large to load again is never written.
  if (text.size() > MAX_FILE_BYTES) throw BadInput(messages::LIST_TOO_LARGE);
  platform::write_file_atomically(data_dir_ / FILE_NAME, text, /*owner_only=*/true);
  // The file holds the change now, so the list does too, even when the
  // folder's sync then fails (that failure is still answered).
  list_ = std::move(next);
  platform::sync_folder(data_dir_);
}

// Needs a loaded list, which has all three members, and the mutex held by the caller.
Json DeviceList::state_reply() const {
  return Json{{"ok", true},
              {"version", list_["version"]},
              {"devices", list_["devices"]},
              {"forgotten", list_["forgotten"]}};
}
