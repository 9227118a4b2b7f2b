// Every text the page shows, in Chinese and English, and the language choice.
// The choice lives under the storage key that the bootstrap script migrates
// older consoles' choices into.

export const LOCALE_KEY = "tavixLocale";

export const MESSAGES = {
  "zh-CN": {
    subtitle: "局域网设备控制台",
    skip: "跳到主要内容",
    "lang.label": "语言",

    "state.connecting": "正在连接",
    "state.connected": "已连接",
    "state.expired": "会话已失效",
    "state.unreachable": "无法连接",
    "state.closed": "已关闭",
    "banner.noBootstrap": "未取得本机会话。请从 Tavix LAN Control 应用重新打开控制台。",
    "banner.expired": "此页面来自应用的上一次启动，已不能再使用。请重新加载页面。",
    "banner.unreachable": "与本机服务的连接中断了。",
    "banner.reload": "重新加载",

    "devices.title": "设备",
    "devices.hint": "在同一局域网中查找显示设备。找到的设备会记在本浏览器中。",
    "devices.find": "查找设备",
    "devices.searchAll": "搜索整个网络",
    "devices.seed": "要搜索的网络中的一个地址",
    "devices.seedHint": "留空则搜索本电脑所在的网络。",
    "devices.stop": "停止",
    "devices.empty": "还没有设备。点击“查找设备”。",
    "devices.foundNow": "刚刚找到",
    "devices.legacy": "来自旧版本",
    "devices.noAddress": "地址未知",
    "devices.rename": "改名",
    "devices.forget": "移除",
    "devices.nameLabel": "此设备在本机的名称",
    "devices.save": "保存",
    "devices.cancel": "取消",
    "devices.listLabel": "设备列表",
    "discovery.quick": "正在查找设备…",
    "discovery.full": "正在搜索整个网络… {elapsed} 秒（最多约 {total} 秒）",
    "discovery.stopping": "正在停止…",
    "discovery.result": "找到 {count} 台设备，其中新设备 {fresh} 台。",
    "discovery.none": "没有设备回应。请确认设备已开机并连接到同一网络，或尝试“搜索整个网络”。",
    "discovery.stopped": "搜索已停止。找到 {count} 台设备。",
    "discovery.busy": "已有一个搜索正在进行（可能在另一个窗口中）。请稍后再试。",
    "discovery.badSeed": "请输入一个局域网地址，例如 192.168.1.10，或留空。",
    "discovery.progress": "搜索进度",

    "panel.title": "设备控制",
    "panel.none": "在左侧选择一台设备。",
    "panel.noAddress": "此设备的地址未知。请先查找设备。",
    "panel.status": "状态",
    "panel.refresh": "刷新",
    "panel.loading": "正在读取…",
    "panel.brightness": "亮度",
    "panel.display": "显示",
    "panel.displayOn": "屏幕开启",
    "panel.power": "电源",
    "panel.standby": "待机",
    "panel.time": "时间",
    "panel.deviceTime": "设备时间：",
    "panel.setTime": "按本电脑时间校准",
    "panel.timeSet": "已按本电脑时间校准。",
    "panel.find": "找到设备",
    "panel.findButton": "让设备显示自己",
    "panel.findStarted": "设备正在显示自己（{seconds} 秒）。",
    "panel.other": "其他数值",
    "panel.saved": "已保存。",
    "panel.unknown": "未知",
    "panel.on": "开",
    "panel.off": "关",

    "config.title": "配置",
    "config.save": "保存配置",
    "config.answer": "设备的回答",
    "config.nested": "（只读）",
    "config.nothing": "没有改动。",
    "config.empty": "设备没有返回可编辑的配置。",

    "wifi.title": "Wi-Fi",
    "wifi.hint": "设备下次启动时会连接此网络。",
    "wifi.network": "网络",
    "wifi.manual": "网络名称（SSID）",
    "wifi.manualHint": "本电脑无法列出附近的网络，请手动输入名称。",
    "wifi.choose": "请选择…",
    "wifi.password": "密码",
    "wifi.send": "发送到设备",
    "wifi.reload": "刷新网络列表",
    "wifi.needName": "请先选择或输入网络名称。",
    "wifi.sent": "设备已保存 Wi-Fi 设置。",

    "images.title": "图片",
    "images.file": "选择图片",
    "images.upload": "上传",
    "images.noFile": "未选择文件",
    "images.progress": "上传进度",
    "images.sending": "正在上传… {percent}%",
    "images.storing": "设备正在保存图片…",
    "images.done": "已上传 {name}。",
    "images.tooLarge": "此文件有 {size}。设备通过本程序最多接收 3 MiB 的文件，请先缩小图片。",
    "images.pickFirst": "请先选择一个文件。",
    "images.list": "设备上的图片",
    "images.none": "设备上没有图片。",
    "images.delete": "删除",
    "images.deleteLabel": "删除 {name}",
    "images.clear": "全部清除",
    "images.clearConfirm": "确定要删除设备上的所有图片吗？",
    "images.clearYes": "全部删除",
    "images.cleared": "已删除设备上的所有图片。",
    "images.deleted": "已删除 {name}。",
    "images.transfer": "传输状态：",
    "images.busy": "正在接收",
    "images.idle": "空闲",
    "images.received": "共接收 {size}",
    "images.storage": "存储已用 {used} / {capacity}",

    "app.title": "应用",
    "about.title": "关于应用",
    "about.app": "应用",
    "about.version": "应用版本",
    "about.frontend": "控制台版本",
    "about.channel": "发布渠道",
    "network.title": "联网模式",
    "network.hint": "开启后可使用账号和检查更新。每次启动时默认关闭。",
    "network.unknown": "正在读取…",
    "network.on": "已开启",
    "network.off": "已关闭",
    "network.saving": "正在切换…",
    "session.title": "本机服务",
    "session.hint": "控制台打开期间会定时通知本机服务保持运行。关闭后，本机服务会在一段时间后自动退出。",
    "session.lastContact": "最近联系：",
    "session.exit": "退出应用",
    "session.exiting": "正在退出…",

    "account.title": "账号",
    "account.needNetwork": "使用账号需要先开启联网模式。",
    "account.checking": "正在查询登录状态…",
    "account.signedIn": "已登录",
    "account.signedInAs": "已登录：{user}",
    "account.signedOut": "未登录。",
    "account.logout": "退出登录",
    "account.loggedOut": "已退出登录。",
    "account.refresh": "刷新",

    "update.title": "软件更新",
    "update.needNetwork": "检查更新需要先开启联网模式。",
    "update.current": "当前版本：{version}",
    "update.check": "检查更新",
    "update.checkAgain": "重新检查",
    "update.checking": "正在检查…",
    "update.latest": "已是最新版本。",
    "update.available": "有新版本：{version}",
    "update.notes": "更新说明",
    "update.install": "安装 {version}",
    "update.progress": "更新进度",
    "update.downloading": "正在下载… {progress}%",
    "update.installing": "正在安装…",
    "update.restartNote": "安装时应用会关闭，完成后自动重新启动。",
    "update.failedState": "更新未完成：{error}",

    "exit.title": "退出应用？",
    "exit.body": "本机服务将停止，控制台将无法继续使用，直到再次启动应用。",
    "exit.cancel": "取消",
    "exit.confirm": "退出",
    "closed.exit.title": "应用已关闭",
    "closed.exit.hint": "本机服务已停止。现在可以关闭此页面；再次启动应用即可重新打开控制台。",
    "closed.ended.title": "程序已结束",
    "closed.ended.hint": "Tavix LAN Control 已停止运行（可能是控制台关闭一段时间后自动退出，或在别处被关闭）。请重新启动程序，控制台会再次打开。",
    "closed.update.title": "正在安装更新",
    "closed.update.hint": "程序已关闭以安装 {version}，完成后会自动重新启动并打开控制台。如果一两分钟后仍未打开，请手动启动 Tavix LAN Control。",
    "footer.build": "构建",

    "err.network": "无法连接本机服务，程序可能已经结束。",
    "err.stale": "此页面来自程序的上一次启动。请重新加载页面。",
    "err.endpoint": "无法通过本程序访问此地址或此功能。",
    "err.tooLarge": "数据超过了设备可接收的 3 MiB。",
    "err.badLength": "请求的长度无效。",
    "err.answerTooLarge": "设备返回的数据超过了 3 MiB，本程序无法接收。",
    "err.unknownEndpoint": "此版本的程序不支持这个功能。",
    "err.networkOff": "请先开启联网模式。",
    "err.updateBusy": "已有一个更新正在进行。",
    "err.versionChanged": "最新版本已变化，请重新检查更新。",
    "err.timeout": "等待回应超时，请重试。",
    "err.deviceTimeout": "设备没有及时回应。请确认设备已开机并在同一网络中，然后重试。",
    "err.cloudTimeout": "云端服务没有及时回应，请稍后重试。",
    "err.internal": "程序遇到问题，请重试。",
    "err.deviceUnreachable": "无法连接设备。请确认设备已开机并在同一网络中。",
    "err.cloudUnreachable": "无法连接云端服务。请检查网络连接后重试。",
    "err.deviceRefused": "设备拒绝了这个请求。",
    "err.deviceNoFunction": "此设备不支持这个功能。",
    "err.deviceFailed": "设备报告了一个问题（代码 {status}）。",
    "err.badRequest": "请求被拒绝了。",
    "err.conflict": "现在无法执行此操作。",
    "err.status": "操作失败（代码 {status}）。",
    "err.unexpected": "操作失败，请重试。",
    "err.detail": "详情：{detail}",
    "err.updateInfo": "无法获取软件更新信息。",
    "err.updateNotJson": "更新服务返回了无法读取的内容。",
    "err.updateType": "提供的更新包类型不受支持。",
    "err.updateNoDigest": "提供的更新缺少有效的校验值，因此不会安装。",
    "err.updateUrl": "更新的下载地址不受信任，因此不会安装。",
    "err.updateTooLarge": "更新包太大。",
    "err.updateSize": "下载的更新大小不对，请重试。",
    "err.updateDigest": "下载的更新未通过校验，请重试。",
    "err.badJson": "设备返回的内容无法读取。",
  },
  en: {
    subtitle: "LAN device console",
    skip: "Skip to the main content",
    "lang.label": "Language",

    "state.connecting": "Connecting",
    "state.connected": "Connected",
    "state.expired": "Session expired",
    "state.unreachable": "Unreachable",
    "state.closed": "Closed",
    "banner.noBootstrap": "No local session. Open the console again from the Tavix LAN Control application.",
    "banner.expired": "This page belongs to an earlier start of the application and cannot be used any more. Please reload it.",
    "banner.unreachable": "The connection to the local service was interrupted.",
    "banner.reload": "Reload",

    "devices.title": "Devices",
    "devices.hint": "Find the displays on your local network. Devices found are remembered in this browser.",
    "devices.find": "Find devices",
    "devices.searchAll": "Search the whole network",
    "devices.seed": "An address in the network to search",
    "devices.seedHint": "Leave empty to search this computer's network.",
    "devices.stop": "Stop",
    "devices.empty": "No devices yet. Choose “Find devices”.",
    "devices.foundNow": "Found just now",
    "devices.legacy": "From an earlier version",
    "devices.noAddress": "Address unknown",
    "devices.rename": "Rename",
    "devices.forget": "Forget",
    "devices.nameLabel": "Name of this device on this computer",
    "devices.save": "Save",
    "devices.cancel": "Cancel",
    "devices.listLabel": "Device list",
    "discovery.quick": "Looking for devices…",
    "discovery.full": "Searching the whole network… {elapsed} s (up to about {total} s)",
    "discovery.stopping": "Stopping…",
    "discovery.result": "Found {count} devices, {fresh} of them new.",
    "discovery.none": "No device answered. Check that the devices are on and in the same network, or try “Search the whole network”.",
    "discovery.stopped": "Search stopped. {count} devices found.",
    "discovery.busy": "A search is already running (maybe in another window). Please try again shortly.",
    "discovery.badSeed": "Enter a local network address such as 192.168.1.10, or leave the field empty.",
    "discovery.progress": "Search progress",

    "panel.title": "Device controls",
    "panel.none": "Choose a device from the list.",
    "panel.noAddress": "This device's address is unknown. Find devices first.",
    "panel.status": "Status",
    "panel.refresh": "Refresh",
    "panel.loading": "Reading…",
    "panel.brightness": "Brightness",
    "panel.display": "Display",
    "panel.displayOn": "Screen on",
    "panel.power": "Power",
    "panel.standby": "Standby",
    "panel.time": "Time",
    "panel.deviceTime": "Device time: ",
    "panel.setTime": "Set from this computer's clock",
    "panel.timeSet": "Set from this computer's clock.",
    "panel.find": "Find the device",
    "panel.findButton": "Make the device show itself",
    "panel.findStarted": "The device shows itself for {seconds} seconds.",
    "panel.other": "Other values",
    "panel.saved": "Saved.",
    "panel.unknown": "Unknown",
    "panel.on": "On",
    "panel.off": "Off",

    "config.title": "Configuration",
    "config.save": "Save configuration",
    "config.answer": "The device's answer",
    "config.nested": "(read only)",
    "config.nothing": "Nothing was changed.",
    "config.empty": "The device sent no configuration that can be edited.",

    "wifi.title": "Wi-Fi",
    "wifi.hint": "The device joins this network at its next start.",
    "wifi.network": "Network",
    "wifi.manual": "Network name (SSID)",
    "wifi.manualHint": "This computer cannot list the networks nearby; type the name.",
    "wifi.choose": "Choose…",
    "wifi.password": "Password",
    "wifi.send": "Send to the device",
    "wifi.reload": "Refresh the network list",
    "wifi.needName": "Choose or type a network name first.",
    "wifi.sent": "The device has stored the Wi-Fi settings.",

    "images.title": "Images",
    "images.file": "Choose an image",
    "images.upload": "Upload",
    "images.noFile": "No file chosen",
    "images.progress": "Upload progress",
    "images.sending": "Uploading… {percent}%",
    "images.storing": "The device is storing the image…",
    "images.done": "{name} uploaded.",
    "images.tooLarge": "This file is {size}. A device accepts at most 3 MiB through this program; please make the image smaller.",
    "images.pickFirst": "Choose a file first.",
    "images.list": "Images on the device",
    "images.none": "There are no images on the device.",
    "images.delete": "Delete",
    "images.deleteLabel": "Delete {name}",
    "images.clear": "Delete all",
    "images.clearConfirm": "Delete every image on the device?",
    "images.clearYes": "Delete all",
    "images.cleared": "Every image on the device was deleted.",
    "images.deleted": "{name} deleted.",
    "images.transfer": "Transfer: ",
    "images.busy": "receiving",
    "images.idle": "idle",
    "images.received": "{size} received in all",
    "images.storage": "storage {used} of {capacity} used",

    "app.title": "Application",
    "about.title": "About",
    "about.app": "Application",
    "about.version": "Version",
    "about.frontend": "Console version",
    "about.channel": "Channel",
    "network.title": "Network mode",
    "network.hint": "Turn on to use the account and update checks. Off at every start.",
    "network.unknown": "Reading…",
    "network.on": "On",
    "network.off": "Off",
    "network.saving": "Switching…",
    "session.title": "Local service",
    "session.hint":
      "While this console is open it keeps the local service running. Once it is closed, the service stops by itself after a while.",
    "session.lastContact": "Last contact: ",
    "session.exit": "Exit application",
    "session.exiting": "Exiting…",

    "account.title": "Account",
    "account.needNetwork": "Turn on network mode to use the account.",
    "account.checking": "Checking the sign-in…",
    "account.signedIn": "Signed in",
    "account.signedInAs": "Signed in as {user}",
    "account.signedOut": "Not signed in.",
    "account.logout": "Sign out",
    "account.loggedOut": "Signed out.",
    "account.refresh": "Refresh",

    "update.title": "Software update",
    "update.needNetwork": "Turn on network mode to check for updates.",
    "update.current": "Installed version: {version}",
    "update.check": "Check for updates",
    "update.checkAgain": "Check again",
    "update.checking": "Checking…",
    "update.latest": "This is the latest version.",
    "update.available": "New version available: {version}",
    "update.notes": "What is new",
    "update.install": "Install {version}",
    "update.progress": "Update progress",
    "update.downloading": "Downloading… {progress}%",
    "update.installing": "Installing…",
    "update.restartNote": "The application closes while it installs and starts again by itself afterwards.",
    "update.failedState": "The update did not finish: {error}",

    "exit.title": "Exit the application?",
    "exit.body": "The local service stops and this console cannot be used until the application is started again.",
    "exit.cancel": "Cancel",
    "exit.confirm": "Exit",
    "closed.exit.title": "The application has closed",
    "closed.exit.hint": "The local service has stopped. You can close this tab; start the application again to reopen the console.",
    "closed.ended.title": "The program has ended",
    "closed.ended.hint":
      "Tavix LAN Control is no longer running (it stops by itself a while after the console is closed, or it was ended elsewhere). Start the program again and the console opens again.",
    "closed.update.title": "Installing the update",
    "closed.update.hint":
      "The program has closed to install {version} and starts again by itself, opening the console. If it has not opened after a minute or two, start Tavix LAN Control yourself.",
    "footer.build": "Build",

    "err.network": "The local service cannot be reached; the program may have ended.",
    "err.stale": "This page belongs to an earlier start of the program. Please reload the page.",
    "err.endpoint": "This address or function cannot be reached through this program.",
    "err.tooLarge": "The data is larger than the 3 MiB a device accepts.",
    "err.badLength": "The request had an invalid length.",
    "err.answerTooLarge": "The device answered with more than 3 MiB, which this program does not accept.",
    "err.unknownEndpoint": "This version of the program does not offer this function.",
    "err.networkOff": "Turn on network mode first.",
    "err.updateBusy": "An update is already being installed.",
    "err.versionChanged": "The latest version has changed; please check for updates again.",
    "err.timeout": "No answer came in time; please try again.",
    "err.deviceTimeout": "The device did not answer in time. Check that it is on and in the same network, then try again.",
    "err.cloudTimeout": "The cloud service did not answer in time; please try again later.",
    "err.internal": "The program ran into a problem; please try again.",
    "err.deviceUnreachable": "The device cannot be reached. Check that it is on and in the same network.",
    "err.cloudUnreachable": "The cloud service cannot be reached. Check the internet connection and try again.",
    "err.deviceRefused": "The device refused this request.",
    "err.deviceNoFunction": "This device does not offer this function.",
    "err.deviceFailed": "The device reported a problem (code {status}).",
    "err.badRequest": "The request was refused.",
    "err.conflict": "This cannot be done right now.",
    "err.status": "The operation failed (code {status}).",
    "err.unexpected": "The operation failed; please try again.",
    "err.detail": "Details: {detail}",
    "err.updateInfo": "The update information could not be obtained.",
    "err.updateNotJson": "The update service sent an answer that cannot be read.",
    "err.updateType": "The offered update package is of an unsupported kind.",
    "err.updateNoDigest": "The offered update has no valid checksum, so it is not installed.",
    "err.updateUrl": "The update's download address is not trusted, so it is not installed.",
    "err.updateTooLarge": "The update package is too large.",
    "err.updateSize": "The downloaded update has the wrong size; please try again.",
    "err.updateDigest": "The downloaded update failed its checksum test; please try again.",
    "err.badJson": "The device's answer cannot be read.",
  },
};

export const i18n = {
  locale: "zh-CN",
  listeners: [],

  // Stored values may come from older consoles ("zh", "zh_CN", "en-US"...).
  normalise(value) {
    const text = String(value || "").toLowerCase();
    if (text.startsWith("zh")) return "zh-CN";
    if (text.startsWith("en")) return "en";
    return "";
  },

  init() {
    let stored = "";
    try {
      stored = window.localStorage.getItem(LOCALE_KEY) || "";
    } catch (_) {
      // Storage may be unavailable; fall back to the browser's language.
    }
    this.locale = this.normalise(stored) || this.normalise(navigator.language) || "en";
    for (const button of document.querySelectorAll(".lang-switch [data-locale]")) {
      button.addEventListener("click", () => this.choose(button.dataset.locale));
    }
    this.apply();
  },

  choose(locale) {
    this.locale = this.normalise(locale) || "en";
    try {
      window.localStorage.setItem(LOCALE_KEY, this.locale);
    } catch (_) {
      // Not remembered then; the choice still applies to this page.
    }
    this.apply();
  },

  // Static texts carry data-i18n (content) or data-i18n-label (aria-label).
  apply() {
    document.documentElement.lang = this.locale;
    for (const node of document.querySelectorAll("[data-i18n]")) {
      node.textContent = t(node.dataset.i18n);
    }
    for (const node of document.querySelectorAll("[data-i18n-label]")) {
      node.setAttribute("aria-label", t(node.dataset.i18nLabel));
    }
    for (const node of document.querySelectorAll("[data-i18n-placeholder]")) {
      node.setAttribute("placeholder", t(node.dataset.i18nPlaceholder));
    }
    for (const button of document.querySelectorAll(".lang-switch [data-locale]")) {
      button.setAttribute("aria-pressed", String(button.dataset.locale === this.locale));
    }
    for (const listener of this.listeners) listener();
  },

  // Parts whose text depends on state draw themselves again on a change.
  onChange(listener) {
    this.listeners.push(listener);
  },
};

export function t(key, vars = {}) {
  const table = MESSAGES[i18n.locale] || MESSAGES.en;
  const text = table[key] || MESSAGES.en[key] || key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
}

export function formatBytes(count) {
  const value = Number(count) || 0;
  if (value < 1024) return `${value} B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)} KiB`;
  return `${(value / (1024 * 1024)).toFixed(2)} MiB`;
}
