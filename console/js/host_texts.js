// The host's own fixed texts that the console recognises, each with the
// key of its sentence in the page's language. They must match the host's
// messages byte for byte; a test compares this table with the host's message
// catalogue (src/common/messages.hpp), so a reworded message cannot silently
// fall out of it.

export const HOST_TEXTS = {
  "Private device endpoint required": "err.endpoint",
  "Request body too large": "err.tooLarge",
  "Invalid request length": "err.badLength",
  "Device response too large": "err.answerTooLarge",
  "Local application session required": "err.stale",
  "Unknown desktop endpoint": "err.unknownEndpoint",
  "请先开启联网": "err.networkOff",
  "已有更新任务": "err.updateBusy",
  "最新版本已变化，请重新检查": "err.versionChanged",
  "本地服务暂时不可用，请重试": "err.internal",
  "无法获取软件更新信息": "err.updateInfo",
  "云端返回不是 JSON": "err.updateNotJson",
  "服务器返回了不支持的软件更新包类型": "err.updateType",
  "不支持的更新包类型": "err.updateType",
  "服务器更新包缺少有效 SHA-256": "err.updateNoDigest",
  "更新下载地址无效": "err.updateUrl",
  "更新包超过客户端允许的最大大小": "err.updateTooLarge",
  "更新包过大": "err.updateTooLarge",
  "更新包超过 128 MB 限制": "err.updateTooLarge",
  "更新包 SHA-256 校验失败": "err.updateDigest",
  "此系统无法自动安装更新，请用系统的软件包管理器更新 Tavix LAN Control": "err.updateNoHandoff",
  "找不到 Windows PowerShell，无法自动安装更新，请下载新版安装程序手动安装": "err.updateNoHandoffWindows",
  "设备列表格式无效": "err.listFormat",
  "设备列表过大": "err.listTooLarge",
  "设备列表已在别处更改，请重新读取": "err.listChanged",
};
export const HOST_PREFIXES = [
  ["更新地址不是受信任的 ", "err.updateUrl"],
  ["更新包大小不匹配", "err.updateSize"],
];
export const TIMEOUT_TEXT = "请求超时，请核对连接和设备状态后重试";
