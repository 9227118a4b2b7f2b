#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

// Every text the host sends that a person or the console may see, under one
// name each. The console recognises some of them by their exact bytes
// (console/js/host_texts.js, checked against this file), so a text changes
// here or nowhere. Each name stands for one literal on its own line.
namespace messages {

// The request frame.
inline constexpr const char* LOOPBACK_HOST_REQUIRED = "Loopback host required";
inline constexpr const char* SESSION_REQUIRED = "Local application session required";
inline constexpr const char* SAME_ORIGIN_BOOTSTRAP_REQUIRED = "Same-origin bootstrap required";
inline constexpr const char* METHOD_NOT_ALLOWED = "Method not allowed";
inline constexpr const char* NOT_FOUND = "Not found";
inline constexpr const char* UNKNOWN_ENDPOINT = "Unknown desktop endpoint";
inline constexpr const char* NETWORK_MODE_OFF = "请先开启联网";
inline constexpr const char* TIMEOUT = "请求超时，请核对连接和设备状态后重试";
inline constexpr const char* GENERAL_FAILURE = "本地服务暂时不可用，请重试";

// Request bodies.
inline constexpr const char* BAD_REQUEST_LENGTH = "Invalid request length";
inline constexpr const char* CHUNKED_BODY = "Chunked request body not supported";
inline constexpr const char* BODY_INCOMPLETE = "Request body incomplete";
inline constexpr const char* BODY_TOO_LARGE = "Request body too large";
inline constexpr const char* BODY_NOT_OBJECT = "Request body must be a JSON object";

// The device relay.
inline constexpr const char* PRIVATE_ENDPOINT_REQUIRED = "Private device endpoint required";
inline constexpr const char* DEVICE_ANSWER_TOO_LARGE = "Device response too large";

// The device list.
inline constexpr const char* LIST_BAD_FORMAT = "设备列表格式无效";
inline constexpr const char* LIST_TOO_LARGE = "设备列表过大";
inline constexpr const char* LIST_CHANGED_ELSEWHERE = "设备列表已在别处更改，请重新读取";

// The account relay.
inline constexpr const char* BAD_CLOUD_PATH = "Invalid cloud path";
inline constexpr const char* UNSUPPORTED_CLOUD_ENDPOINT = "Unsupported cloud endpoint";
inline constexpr const char* CLOUD_ANSWER_TOO_LARGE = "Cloud response too large";

// The update check.
inline constexpr const char* UPDATE_INFO_UNAVAILABLE = "无法获取软件更新信息";
inline constexpr const char* UPDATE_ANSWER_NOT_JSON = "云端返回不是 JSON";
inline constexpr const char* UPDATE_ANSWER_TOO_LARGE = "云端返回内容过大";
inline constexpr const char* UPDATE_TYPE_FROM_SERVER = "服务器返回了不支持的软件更新包类型";
// The untrusted address text is these two around the cloud's host name.
inline constexpr const char* UPDATE_URL_UNTRUSTED_BEFORE = "更新地址不是受信任的 ";
inline constexpr const char* UPDATE_URL_UNTRUSTED_AFTER = " HTTPS 地址";
inline constexpr const char* UPDATE_NO_DIGEST = "服务器更新包缺少有效 SHA-256";

// The update download and install.
inline constexpr const char* UPDATE_BUSY = "已有更新任务";
inline constexpr const char* UPDATE_VERSION_CHANGED = "最新版本已变化，请重新检查";
inline constexpr const char* UPDATE_TYPE = "不支持的更新包类型";
inline constexpr const char* UPDATE_URL = "更新下载地址无效";
inline constexpr const char* UPDATE_BAD_SIZE = "更新包大小无效";
inline constexpr const char* UPDATE_OVER_CLIENT_LIMIT = "更新包超过客户端允许的最大大小";
inline constexpr const char* UPDATE_ANNOUNCED_TOO_LARGE = "更新包过大";
inline constexpr const char* UPDATE_OVER_128_MB = "更新包超过 128 MB 限制";
// The size mismatch text: BEFORE, bytes received, BETWEEN, bytes expected, " B".
inline constexpr const char* UPDATE_SIZE_MISMATCH_BEFORE = "更新包大小不匹配：收到 ";
inline constexpr const char* UPDATE_SIZE_MISMATCH_BETWEEN = " B，期望 ";
inline constexpr const char* UPDATE_DIGEST_MISMATCH = "更新包 SHA-256 校验失败";
inline constexpr const char* UPDATE_NO_ANSWER = "更新包下载失败：没有收到回复";
inline constexpr const char* UPDATE_WRITE_FAILED = "更新包写入失败";
// Followed by the file error's own text.
inline constexpr const char* UPDATE_FILE_NOT_CREATED = "无法创建更新包文件：";
inline constexpr const char* UPDATE_FILE_BAD_NAME =
    "无法创建更新包文件：文件名中有系统不接受的字符";
// Followed by the file, as the system's own file errors are.
inline constexpr const char* UPDATE_NOT_SAVED = "无法保存更新包";
// Followed by the folder error's own text.
inline constexpr const char* UPDATE_FOLDER_UNUSABLE = "无法使用更新目录：";
inline constexpr const char* UPDATE_NO_HANDOFF_POSIX =
    "此系统无法自动安装更新，请用系统的软件包管理器更新 Tavix LAN Control";
inline constexpr const char* UPDATE_NO_HANDOFF_WINDOWS =
    "找不到 Windows PowerShell，无法自动安装更新，请下载新版安装程序手动安装";
// The pending state's message until the installer script takes over.
inline constexpr const char* UPDATE_OVERLAY_PENDING = "更新包已校验，等待安装";
inline constexpr const char* UPDATE_SETUP_PENDING = "Setup.exe 已校验，等待安装";

// A failure's own text as an error reply carries it: at most this many
// code points, never a split sequence.
inline constexpr std::size_t MAX_ERROR_CODE_POINTS = 180;

inline std::string failure_text(std::string_view what) {
  return cut_code_points(what, MAX_ERROR_CODE_POINTS);
}

}  // namespace messages
