// The page's session with the host: the connection pill and banner, a page
// left over from an earlier start (403), the host's end (exit, idle stop,
// update) and its return, the keep-alive, network mode, the application
// facts, the page's menu and exit.
//
// A host started again on the same origin mints a new token, which the
// page takes from a fresh copy of the bootstrap script; nothing of the
// page's own state is lost. After an end the page looks for the host every
// few seconds and offers Reconnect as soon as it answers.

import * as api from "./api.js";
import { $, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";

const KEEPALIVE_INTERVAL_MS = 30 * 1000;
const RETURN_POLL_MS = 2000;
const SESSION_TEXT = "Local application session required";
const BOOTSTRAP_LINE = /^window\.TAVIX_LOCAL=(.*);window\.TAVIX_DESKTOP=window\.TAVIX_LOCAL;$/;

// The bootstrap data in the script's first line, or null.
export function bootstrapData(script) {
  const match = BOOTSTRAP_LINE.exec(String(script || "").split("\n")[0]);
  if (!match) return null;
  try {
    const data = JSON.parse(match[1]);
    return data && typeof data === "object" && typeof data.token === "string" && data.token ? data : null;
  } catch (_) {
    return null;
  }
}

export const connection = {
  state: "connecting",
  bannerKey: "",
  reload: false,
  closedReason: "",
  closedVars: {},
  endListeners: [],
  renewListeners: [],
  renewing: null,
  returnTimer: 0,
  hostBack: false,

  init() {
    api.onContact(() => {
      if (this.state === "closed" || this.state === "expired") return;
      this.set("connected", "");
    });
    api.onFailure((failure) => {
      if (this.state === "closed") return;
      if (failure.kind === "network") this.checkAlive();
      // A call that left before the page took the new session is refused
      // for the old token: that says nothing of the session held now.
      else if (failure.status === 403 && failure.text === SESSION_TEXT && failure.token === api.sessionToken()) this.stale();
    });
    $("banner-reload").addEventListener("click", () => this.reconnect());
    $("closed-reconnect").addEventListener("click", () => this.reconnect());
    i18n.onChange(() => this.render());
    if (!this.usable) this.set("expired", "banner.noBootstrap");
    this.render();
  },

  onRenew(listener) {
    this.renewListeners.push(listener);
  },

  // Takes the session of the host that answers now. Resolves to whether
  // the page has a working session again.
  renew() {
    if (!this.renewing) {
      this.renewing = this.takeSession().finally(() => (this.renewing = null));
    }
    return this.renewing;
  },

  async takeSession() {
    let data = null;
    try {
      const reply = await window.fetch("/control/bootstrap.js", { cache: "no-store" });
      if (reply.ok) data = bootstrapData(await reply.text());
    } catch (_) {
      data = null;
    }
    if (!data) return false;
    const local = window.TAVIX_LOCAL || (window.TAVIX_LOCAL = {});
    const renewed = local.token !== data.token;
    Object.assign(local, data);
    window.TAVIX_DESKTOP = local;
    // The same token: a refusal of a call sent before the page took it, or
    // a host that refuses what it handed out. Only an answer tells which.
    if (!renewed && !(await this.sessionWorks())) return false;
    if (renewed || this.state === "closed") this.reopen();
    else this.set("connected", "");
    return true;
  },

  async sessionWorks() {
    try {
      return (await window.fetch("/api/app/info", { cache: "no-store" })).ok;
    } catch (_) {
      return false;
    }
  },

  // Back in business: the closed view goes, everything reads again.
  reopen() {
    window.clearTimeout(this.returnTimer);
    this.hostBack = false;
    this.closedReason = "";
    this.closedVars = {};
    $("main").hidden = false;
    $("closed-view").hidden = true;
    this.set("connected", "");
    for (const listener of this.renewListeners) listener();
  },

  // The Reconnect button, in the banner or the closed view.
  async reconnect() {
    this.set(this.state, this.bannerKey === "banner.noBootstrap" ? this.bannerKey : "banner.reconnecting");
    if (!(await this.renew())) {
      if (this.state === "closed") this.render();
      else this.set("expired", "banner.reconnectFailed", true);
    }
  },

  get usable() {
    return Boolean(window.TAVIX_LOCAL && window.TAVIX_LOCAL.token);
  },

  // The host no longer knows this page's token: it was started again.
  // The new session is taken at once where the host answers.
  async stale() {
    if (this.state === "expired" && this.renewing) return;
    this.set("expired", "banner.reconnecting");
    if (!(await this.renew())) this.set("expired", "banner.expired", true);
  },

  // A call got no answer at all. Only when the host's health check gets
  // none either has the program ended; a single dropped connection does not
  // end the page.
  async checkAlive() {
    if (this.checking || this.state === "closed") return;
    this.checking = true;
    try {
      const reply = await window.fetch("/api/health", { cache: "no-store" });
      if (this.state === "unreachable") this.set("connected", "");
      return reply.ok;
    } catch (_) {
      this.ended("ended");
      return false;
    } finally {
      this.checking = false;
    }
  },

  // The host is gone: say so instead of leaving controls that fail.
  ended(reason, vars = {}) {
    if (this.state === "closed") return;
    this.closedReason = reason;
    this.closedVars = vars;
    this.set("closed", "");
    for (const listener of this.endListeners) listener(reason);
    $("main").hidden = true;
    $("closed-view").hidden = false;
    this.watchForReturn();
  },

  // While closed: is the program there again? Asks the health endpoint,
  // which needs no token, until it answers.
  watchForReturn() {
    window.clearTimeout(this.returnTimer);
    this.returnTimer = window.setTimeout(async () => {
      if (this.state !== "closed") return;
      try {
        const reply = await window.fetch("/api/health", { cache: "no-store" });
        this.hostBack = reply.ok;
      } catch (_) {
        this.hostBack = false;
      }
      this.render();
      if (this.state === "closed" && !this.hostBack) this.watchForReturn();
    }, RETURN_POLL_MS);
  },

  onEnd(listener) {
    this.endListeners.push(listener);
  },

  // reload: the banner offers Reconnect.
  set(state, bannerKey, reload = false) {
    this.state = state;
    this.bannerKey = bannerKey;
    this.reload = reload;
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
    pill.textContent = t("state." + this.state);
    $("banner").hidden = !this.bannerKey;
    $("banner-text").textContent = this.bannerKey ? t(this.bannerKey) : "";
    $("banner-reload").hidden = !this.reload;
    if (this.closedReason) {
      $("closed-view").dataset.reason = this.closedReason;
      $("closed-title").textContent = t(`closed.${this.closedReason}.title`, this.closedVars);
      $("closed-hint").textContent = t(`closed.${this.closedReason}.hint`, this.closedVars);
    }
    $("closed-back").hidden = !this.hostBack;
    $("closed-reconnect").hidden = !this.hostBack;
  },
};

export const about = {
  async init() {
    const local = window.TAVIX_LOCAL || {};
    const footer = $("footer-build");
    // The version a person can name when asking for help; the build's own
    // label stays available on hover for whoever supports them.
    const render = () => {
      if (!local.version) return;
      footer.textContent = t(local.frontendVersion ? "footer.version" : "footer.versionOnly", { version: local.version, console: local.frontendVersion || "" });
      if (local.build) footer.title = local.build;
    };
    i18n.onChange(render);
    connection.onRenew(render);
    render();
    if (!connection.usable) return;
    try {
      const { data } = await api.get("/api/app/info");
      const info = data || {};
      const app = typeof info.app === "string" ? info.app : "Tavix LAN Control";
      $("app-name").textContent = app;
      document.title = app;
      $("info-app").textContent = app;
      $("info-version").textContent = String(info.version ?? "—");
      $("info-frontend").textContent = String(info.frontend_version ?? "—");
      $("info-channel").textContent = String(info.channel ?? "—");
    } catch (_) {
      // The connection pill and banner already say why.
    }
  },
};

export const network = {
  enabled: null, // null until the host has told us
  busy: false,
  listeners: [],

  async init() {
    this.feedback = Feedback.at("network-error");
    const toggle = $("network-switch");
    toggle.addEventListener("change", () => this.change(toggle.checked));
    i18n.onChange(() => this.render());
    connection.onEnd(() => this.render());
    // A new start has network mode off again: ask.
    connection.onRenew(() => this.read());
    if (!connection.usable) return this.render();
    await this.read();
  },

  async read() {
    try {
      const { data } = await api.get("/api/app/network-mode");
      this.enabled = Boolean(data && data.enabled === true);
      this.feedback.clear();
    } catch (error) {
      this.feedback.error(() => api.describe(error));
    }
    this.render();
    this.notify();
  },

  onChange(listener) {
    this.listeners.push(listener);
  },

  notify() {
    for (const listener of this.listeners) listener(this.enabled === true);
  },

  async change(wanted) {
    this.busy = true;
    this.feedback.clear();
    this.render(wanted);
    try {
      const { data } = await api.post("/api/app/network-mode", { enabled: wanted });
      this.enabled = Boolean(data && data.enabled === true);
    } catch (error) {
      this.feedback.error(() => api.describe(error));
    }
    this.busy = false;
    this.render();
    this.notify();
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
    label.textContent = t(key);
  },
};

// The host stops itself after a spell without API calls; this keeps it up
// for as long as the page is open.
export const keepalive = {
  timer: null,

  init() {
    api.onContact(() => this.showContact());
    connection.onEnd(() => this.stop());
    connection.onRenew(() => this.start());
    if (connection.usable) this.start();
  },

  start() {
    this.stop();
    this.timer = window.setInterval(() => this.beat(), KEEPALIVE_INTERVAL_MS);
  },

  async beat() {
    try {
      await api.post("/api/app/keepalive");
    } catch (_) {
      // The connection section says what happened; the next beat tries again.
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

// The page's menu (top right): the local service's last contact and Exit.
export const menu = {
  init() {
    const box = $("app-menu");
    // Escape closes it and gives focus back to its button.
    box.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && box.open) {
        box.open = false;
        box.querySelector("summary").focus();
      }
    });
    document.addEventListener("click", (event) => {
      if (box.open && !box.contains(event.target)) box.open = false;
    });
  },
};

export const exit = {
  init() {
    this.feedback = Feedback.at("exit-error");
    const button = $("exit-button");
    const dialog = $("exit-dialog");
    button.disabled = !connection.usable;
    button.addEventListener("click", () => {
      $("app-menu").open = false;
      dialog.showModal();
    });
    dialog.addEventListener("close", () => {
      if (dialog.returnValue === "confirm") this.run();
    });
  },

  async run() {
    const button = $("exit-button");
    button.disabled = true;
    this.feedback.clear();
    button.textContent = t("session.exiting");
    try {
      await api.post("/api/app/exit");
    } catch (error) {
      // A host that is already gone counts as closed; any other refusal is shown.
      if (error.kind !== "network") {
        this.feedback.error(() => api.describe(error));
        button.disabled = false;
        button.textContent = t("session.exit");
        return;
      }
    }
    connection.ended("exit");
  },
};
