// The page's session with the host: the connection pill and banner, a page
// left over from an earlier start (403), the host's end (exit, idle stop,
// update), the keep-alive, network mode, the application facts and exit.

import * as api from "./api.js";
import { $, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";

const KEEPALIVE_INTERVAL_MS = 30 * 1000;

export const connection = {
  state: "connecting",
  bannerKey: "",
  reload: false,
  closedReason: "",
  closedVars: {},
  endListeners: [],

  init() {
    api.onContact(() => {
      if (this.state === "closed" || this.state === "expired") return;
      this.set("connected", "");
    });
    api.onFailure((failure) => {
      if (this.state === "closed") return;
      if (failure.kind === "network") this.checkAlive();
      else if (failure.status === 403) this.stale();
    });
    $("banner-reload").addEventListener("click", () => window.location.reload());
    i18n.onChange(() => this.render());
    if (!this.usable) this.set("expired", "banner.noBootstrap");
    this.render();
  },

  get usable() {
    return Boolean(window.TAVIX_LOCAL && window.TAVIX_LOCAL.token);
  },

  stale() {
    this.reload = true;
    this.set("expired", "banner.expired");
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
  },

  onEnd(listener) {
    this.endListeners.push(listener);
  },

  set(state, bannerKey) {
    this.state = state;
    this.bannerKey = bannerKey;
    if (state !== "expired") this.reload = false;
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
  },
};

export const about = {
  async init() {
    const local = window.TAVIX_LOCAL || {};
    if (local.build) {
      const footer = $("footer-build");
      const render = () => (footer.textContent = t("footer.build") + " " + local.build);
      i18n.onChange(render);
      render();
    }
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
    if (!connection.usable) return this.render();
    try {
      const { data } = await api.get("/api/app/network-mode");
      this.enabled = Boolean(data && data.enabled === true);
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
    if (!connection.usable) return;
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

export const exit = {
  init() {
    this.feedback = Feedback.at("exit-error");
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
