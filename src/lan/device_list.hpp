#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/reply.hpp"

// The console's device list, kept by the host in the data folder's
// devices.json: {"version": N, "devices": [records], "forgotten": [IDs]}.
// Every record is normalised (see the limits below); IDs in `forgotten` were
// removed by the person and are never in `devices`.
namespace device_list {

inline constexpr std::size_t MAX_DEVICES = 1000;
inline constexpr std::size_t MAX_GROUPS = 16;
inline constexpr std::size_t MAX_NAME_CODE_POINTS = 80;
inline constexpr std::size_t MAX_GROUP_CODE_POINTS = 40;
// The largest file read back; a write that would exceed it is refused.
inline constexpr std::size_t MAX_FILE_BYTES = 2 * 1024 * 1024;
// Request bodies of the whole list and of one entry.
inline constexpr std::size_t MAX_LIST_BODY = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_ENTRY_BODY = 16 * 1024;

inline constexpr const char* FILE_NAME = "devices.json";

// Milliseconds since the epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// A device with nothing known but its ID, added at `added`.
Json blank_record(const std::string& device_id, std::int64_t added);
// Puts the known members of `fields` into `record`, each checked and
// normalised (names and groups cut, an address that is no private IPv4
// becomes ""); unknown members are dropped. BadInput LIST_BAD_FORMAT (of
// common/messages.hpp) for a wrong type.
void merge_fields(Json& record, const Json& fields);

}  // namespace device_list

// One list per server. The file is read at first use; every change is
// written (temporary sibling, rename, folder synced) before the list in
// memory takes it, one change at a time. Failures raise BadInput (the
// request's fault: LIST_BAD_FORMAT, LIST_TOO_LARGE, invalid JSON) or
// FileError (nothing changed).
class DeviceList {
 public:
  explicit DeviceList(std::filesystem::path data_dir,
                      device_list::Clock now_ms = device_list::system_now_ms);

  // {"ok": true, "version", "devices", "forgotten"}.
  Json state();
  // The whole list from a request body {"version", "devices", "forgotten"}:
  // 200 with the new state, or 409 LIST_CHANGED_ELSEWHERE when `version` is
  // not the current one.
  Reply replace(const std::optional<std::string>& body);
  // One device from a request body {"device_id", "fields": {...}} or
  // {"device_id", "forget": true}: {"ok": true, "version", "device"}.
  Json change_entry(const std::optional<std::string>& body);

 private:
  void load();             // guarded by mutex_
  void commit(Json next);  // guarded by mutex_
  Json state_reply() const;

  const std::filesystem::path data_dir_;
  const device_list::Clock now_ms_;
  std::mutex mutex_;
  bool loaded_ = false;
  Json list_;  // {"version", "devices", "forgotten"}
};
