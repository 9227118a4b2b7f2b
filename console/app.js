// Tavix LAN Control console.
//
// bootstrap.js runs before this file: it sets window.TAVIX_LOCAL and wraps
// window.fetch so that every same-origin /api/ call carries the session token.
// All API traffic therefore goes through window.fetch, never a saved copy.
//
// The file is split into small sections, each owning one part of the page;
// later features (devices, Wi-Fi, account, updates) add their own sections
// and register them in the start-up list at the bottom.
(function () {
  "use strict";

  const KEEPALIVE_INTERVAL_MS = 30 * 1000;
  const LOCALE_KEY = "tavixLocale";

  // ---------------------------------------------------------------- i18n

  const MESSAGES = {
    "zh-CN": {
      subtitle: "局域网设备控制台",
      "about.title": "关于应用",
      "about.app": "应用",
      "about.version": "应用版本",
      "about.frontend": "控制台版本",
      "about.channel": "发布渠道",
      "network.title": "联网模式",
      "network.hint": "开启后可使用账号登录和检查更新。每次启动时默认关闭。",
      "network.unknown": "正在读取…",
      "network.on": "已开启",
      "network.off": "已关闭",
      "network.saving": "正在切换…",
      "session.title": "本机服务",
      "session.hint": "控制台打开期间会定时通知本机服务保持运行。关闭后，本机服务会在一段时间后自动退出。",
      "session.lastContact": "最近联系：",
      "session.exit": "退出应用",
      "session.exiting": "正在退出…",
      "exit.title": "退出应用？",
      "exit.body": "本机服务将停止，控制台将无法继续使用，直到再次启动应用。",
      "exit.cancel": "取消",
      "exit.confirm": "退出",
      "closed.title": "应用已关闭",
      "closed.hint": "本机服务已停止。现在可以关闭此页面；再次启动应用即可重新打开控制台。",
      "state.connecting": "正在连接",
      "state.connected": "已连接",
      "state.expired": "会话已失效",
      "state.unreachable": "无法连接",
      "state.closed": "已关闭",
      "banner.noBootstrap": "未取得本机会话。请从 Tavix LAN Control 应用重新打开控制台。",
      "banner.expired": "本机会话已失效（应用可能已重新启动）。请刷新页面。",
      "banner.unreachable": "无法连接本机服务，应用可能已退出。",
      "error.generic": "操作失败，请重试",
      "footer.build": "构建",
    },
    en: {
      subtitle: "LAN device console",
      "about.title": "About",
      "about.app": "Application",
      "about.version": "Version",
      "about.frontend": "Console version",
      "about.channel": "Channel",
      "network.title": "Network mode",
      "network.hint": "Turn on to use account sign-in and update checks. Off at every start.",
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
      "exit.title": "Exit the application?",
      "exit.body": "The local service stops and this console cannot be used until the application is started again.",
      "exit.cancel": "Cancel",
      "exit.confirm": "Exit",
      "closed.title": "The application has closed",
      "closed.hint": "The local service has stopped. You can close this tab; start the application again to reopen the console.",
      "state.connecting": "Connecting",
      "state.connected": "Connected",
      "state.expired": "Session expired",
      "state.unreachable": "Unreachable",
      "state.closed": "Closed",
      "banner.noBootstrap": "No local session. Open the console again from the Tavix LAN Control application.",
      "banner.expired": "The local session has expired (the application may have restarted). Please reload the page.",
      "banner.unreachable": "The local service cannot be reached; the application may have exited.",
      "error.generic": "The operation failed, please try again",
      "footer.build": "Build",
    },
  };

  const i18n = {
    locale: "zh-CN",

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

    t(key) {
      const table = MESSAGES[this.locale] || MESSAGES.en;
      return table[key] || MESSAGES.en[key] || key;
    },

    apply() {
      document.documentElement.lang = this.locale;
      for (const node of document.querySelectorAll("[data-i18n]")) {
        node.textContent = this.t(node.dataset.i18n);
      }
      for (const button of document.querySelectorAll(".lang-switch [data-locale]")) {
        button.setAttribute("aria-pressed", String(button.dataset.locale === this.locale));
      }
      for (const listener of this.listeners) listener();
    },

    // Sections whose text depends on state re-render on a language change.
    listeners: [],
    onChange(listener) {
      this.listeners.push(listener);
    },
  };

  const $ = (id) => document.getElementById(id);

  // ------------------------------------------------------------ API access

  class ApiError extends Error {
    constructor(kind, status, message) {
      super(message);
      this.kind = kind; // "http" | "unreachable"
      this.status = status;
    }
  }

  const api = {
    contactListeners: [],
    failureListeners: [],

    // Resolves to the reply's JSON object; rejects with an ApiError. The host
    // answers errors as {"ok": false, "error": "..."}, which becomes the message.
    async call(method, path, body) {
      const options = { method, headers: {} };
      if (body !== undefined) {
        options.headers["Content-Type"] = "application/json";
        options.body = JSON.stringify(body);
      }
      let reply;
      try {
        reply = await window.fetch(path, options);
      } catch (err) {
        const failure = new ApiError("unreachable", 0, String((err && err.message) || err));
        this.failed(failure);
        throw failure;
      }
      let data = null;
      try {
        data = await reply.json();
      } catch (_) {
        data = null;
      }
      if (!reply.ok || !data || data.ok === false) {
        const message = (data && data.error) || i18n.t("error.generic");
        const failure = new ApiError("http", reply.status, message);
        this.failed(failure);
        throw failure;
      }
      for (const listener of this.contactListeners) listener();
      return data;
    },

    get(path) {
      return this.call("GET", path);
    },

    post(path, body) {
      return this.call("POST", path, body);
    },

    failed(failure) {
      for (const listener of this.failureListeners) listener(failure);
    },
  };

  // ------------------------------------------------- connection state

  // One place decides what the header pill and the banner say.
  const connection = {
    state: "connecting",
    bannerKey: "",

    init() {
      api.contactListeners.push(() => this.set("connected", ""));
      api.failureListeners.push((failure) => {
        if (this.state === "closed") return;
        if (failure.kind === "unreachable") this.set("unreachable", "banner.unreachable");
        else if (failure.status === 403) this.set("expired", "banner.expired");
      });
      i18n.onChange(() => this.render());
      if (!window.TAVIX_LOCAL || !window.TAVIX_LOCAL.token) {
        this.set("expired", "banner.noBootstrap");
      }
      this.render();
    },

    get usable() {
      return Boolean(window.TAVIX_LOCAL && window.TAVIX_LOCAL.token);
    },

    set(state, bannerKey) {
      this.state = state;
      this.bannerKey = bannerKey;
      this.render();
    },

    render() {
      const pill = $("host-state");
      const tone = {
        connecting: "pill-pending",
        connected: "pill-ok",
        expired: "pill-warn",
        unreachable: "pill-off",
        closed: "pill-off",
      }[this.state];
      pill.className = "pill " + tone;
      pill.dataset.state = this.state;
      pill.textContent = i18n.t("state." + this.state);
      const banner = $("banner");
      banner.hidden = !this.bannerKey;
      banner.textContent = this.bannerKey ? i18n.t(this.bannerKey) : "";
    },
  };

  // ----------------------------------------------------- application info

  const about = {
    async init() {
      const local = window.TAVIX_LOCAL || {};
      if (local.build) {
        const footer = $("footer-build");
        const render = () => (footer.textContent = i18n.t("footer.build") + " " + local.build);
        i18n.onChange(render);
        render();
      }
      if (!connection.usable) return;
      try {
        const info = await api.get("/api/app/info");
        $("app-name").textContent = info.app;
        document.title = info.app;
        $("info-app").textContent = info.app;
        $("info-version").textContent = info.version;
        $("info-frontend").textContent = info.frontend_version;
        $("info-channel").textContent = info.channel;
      } catch (_) {
        // The connection section already shows why.
      }
    },
  };

  // ---------------------------------------------------------- network mode

  const network = {
    enabled: null, // null until the host has told us
    busy: false,
    error: "",

    async init() {
      const toggle = $("network-switch");
      toggle.addEventListener("change", () => this.change(toggle.checked));
      i18n.onChange(() => this.render());
      if (!connection.usable) return;
      try {
        const reply = await api.get("/api/app/network-mode");
        this.enabled = reply.enabled === true;
      } catch (err) {
        this.error = err.message;
      }
      this.render();
    },

    async change(wanted) {
      this.busy = true;
      this.error = "";
      this.render(wanted);
      try {
        const reply = await api.post("/api/app/network-mode", { enabled: wanted });
        this.enabled = reply.enabled === true;
      } catch (err) {
        this.error = err.message;
      }
      this.busy = false;
      this.render();
    },

    render(pending) {
      const toggle = $("network-switch");
      const label = $("network-state");
      toggle.disabled = this.busy || this.enabled === null || connection.state === "closed";
      toggle.checked = this.busy ? Boolean(pending) : this.enabled === true;
      toggle.setAttribute("aria-checked", String(toggle.checked));
      let key = "network.unknown";
      if (this.busy) key = "network.saving";
      else if (this.enabled !== null) key = this.enabled ? "network.on" : "network.off";
      label.dataset.i18n = key;
      label.textContent = i18n.t(key);
      const error = $("network-error");
      error.hidden = !this.error;
      error.textContent = this.error;
    },
  };

  // ------------------------------------------------------------ keep-alive

  // The host stops itself after a spell without API calls; this keeps it up
  // for as long as the page is open.
  const keepalive = {
    timer: null,

    init() {
      api.contactListeners.push(() => this.showContact());
      if (!connection.usable) return;
      this.timer = window.setInterval(() => this.beat(), KEEPALIVE_INTERVAL_MS);
    },

    async beat() {
      try {
        await api.post("/api/app/keepalive");
      } catch (_) {
        // Shown by the connection section; the next beat tries again.
      }
    },

    stop() {
      window.clearInterval(this.timer);
      this.timer = null;
    },

    showContact() {
      $("keepalive-time").textContent = new Date().toLocaleTimeString(i18n.locale, { hour12: false });
    },
  };

  // ------------------------------------------------------------------ exit

  const exit = {
    init() {
      const button = $("exit-button");
      const dialog = $("exit-dialog");
      button.disabled = !connection.usable;
      button.addEventListener("click", () => dialog.showModal());
      dialog.addEventListener("close", () => {
        if (dialog.returnValue === "confirm") this.run();
      });
    },

    async run() {
      const button = $("exit-button");
      button.disabled = true;
      $("exit-error").hidden = true;
      button.dataset.i18n = "session.exiting";
      button.textContent = i18n.t("session.exiting");
      try {
        await api.post("/api/app/exit");
      } catch (err) {
        // A host that is already gone counts as closed; any other refusal is shown.
        if (err.kind !== "unreachable") {
          const error = $("exit-error");
          error.hidden = false;
          error.textContent = err.message;
          button.disabled = false;
          button.dataset.i18n = "session.exit";
          button.textContent = i18n.t("session.exit");
          return;
        }
      }
      this.showClosed();
    },

    showClosed() {
      keepalive.stop();
      connection.set("closed", "");
      network.render();
      $("main").hidden = true;
      $("closed-view").hidden = false;
    },
  };

  // --------------------------------------------------------------- start-up

  function start() {
    i18n.init();
    connection.init();
    keepalive.init();
    exit.init();
    about.init();
    network.init();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
