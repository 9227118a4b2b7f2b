#include "lan/legacy_import.hpp"

#include <string_view>
#include <system_error>

#include "common/constants.hpp"
#include "common/utf8.hpp"
#include "lan/device_id.hpp"
#include "lan/json_fields.hpp"
#include "lan/private_address.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAX_FILE_BYTES = 2 * 1024 * 1024;
constexpr std::size_t MAX_RECORDS = 100;
constexpr std::size_t MAX_NAME_CODE_POINTS = 80;

fs::path folder_or_home(const char* variable) {
  if (auto value = platform::env(variable)) return platform::utf8_path(*value);
  return platform::home_dir();
}

// Resolved when the system allows; a path it refuses is compared as given.
fs::path resolved_or_given(const fs::path& path) {
  try {
    return platform::resolve(path);
  } catch (...) {
    return path;
  }
}

// The rows of one devices.json's text, or nullopt when it is unusable.
std::optional<Json> legacy_rows_of(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!valid_utf8(text)) return std::nullopt;
  auto parsed = try_parse_json(text);
  if (!parsed) return std::nullopt;
  Json value = std::move(*parsed);
  if (value.is_object()) {
    // Either {"devices": rows} or an object whose members are the rows.
    Json rows = value.contains("devices") ? value["devices"] : Json::array();
    if (!value.contains("devices"))
      for (const auto& member : value) rows.push_back(member);
    value = std::move(rows);
  }
  if (!value.is_array()) return std::nullopt;
  return value;
}

// The rows of one devices.json, or nullopt when the file is unusable.
std::optional<Json> legacy_rows(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > MAX_FILE_BYTES || error)
    return std::nullopt;
  try {
    return legacy_rows_of(platform::read_file(path, MAX_FILE_BYTES));
  } catch (...) {
    return std::nullopt;  // a file error skips this file only
  }
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::optional<Json> legacy_record(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  std::string id = canonical_device_id(first_set_field(row, {"device_id", "deviceId"}));
  if (id.empty()) return std::nullopt;
  std::string address = private_ip(first_set_field(row, {"local_ip", "ip"})).value_or("");
  Json name = first_set_field(row, {"name"});
  std::string shown = name.is_null() ? id : text_of(name);
  return Json{{"device_id", id},
              {"name", cut_code_points(shown, MAX_NAME_CODE_POINTS)},
              {"local_ip", address}};
}

bool held(const Json& records, const Json& record) {
  for (const auto& kept : records)
    if (kept["device_id"] == record["device_id"]) return true;
  return false;
}

// Adds the records of new devices among `rows`; false once the list is full.
bool add_records(Json& records, const Json& rows) {
  for (const auto& row : rows) {
    auto record = legacy_record(row);
    if (!record || held(records, *record)) continue;
    records.push_back(std::move(*record));
    if (records.size() == MAX_RECORDS) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> legacy_paths(const fs::path& data_dir) {
  std::vector<fs::path> folders;
  try {
    fs::path program = platform::resolve(platform::executable_path()).parent_path();
    folders = {program, program.parent_path()};
  } catch (...) {
    // Without the program's own folder the other places still count.
  }
  fs::path local = folder_or_home("LOCALAPPDATA");
  folders.push_back(local / "Programs" / APP_NAME);
  folders.push_back(local / APP_NAME);
  folders.push_back(folder_or_home("APPDATA") / APP_NAME);

  // The current data directory's own list is never imported.
  fs::path own_list = resolved_or_given(resolved_or_given(data_dir) / "devices.json");
  const fs::path names[] = {fs::path("data") / "devices.json", "devices.json",
                            fs::path("_internal") / "data" / "devices.json"};
  std::vector<fs::path> paths;
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      fs::path path = folder / name;
      if (!platform::same_path(resolved_or_given(path), own_list)) paths.push_back(path);
    }
  }
  return paths;
}

Json legacy_devices(const std::vector<fs::path>& paths) {
  Json records = Json::array();
  for (const auto& path : paths) {
    auto rows = legacy_rows(path);
    if (rows && !add_records(records, *rows)) break;
  }
  return records;
}

Json legacy_devices_of(std::string_view text) {
  Json records = Json::array();
  if (auto rows = legacy_rows_of(text)) add_records(records, *rows);
  return records;
}
