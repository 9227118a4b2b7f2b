// Software updates, with network mode on: check, the offered version and
// its notes, install with the download's bytes and time left, failures from
// the install reply or the state's error, and the hand-over to the
// installer, which ends this program and starts the new one. Also, once per
// start, how the last install ended, and where this computer cannot install
// by itself, the way it is updated instead.

import * as api from "./api.js";
import { $, el, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { connection, network } from "./session.js";

const POLL_MS = 300;
// Where cloud services put the release notes; the first that holds text wins.
const NOTE_FIELDS = ["notes", "release_notes", "changelog", "description", "summary"];
// The installer scripts' reasons (always Chinese), in the page's language.
const SCRIPT_REASONS = {
  "更新包内未找到 Tavix LAN Control.exe": "update.reason.noProgramInPackage",
  更新后主程序不存在: "update.reason.programMissing",
  "已下载的 Setup.exe 不存在": "update.reason.setupMissing",
};
const SETUP_EXIT = "安装器退出代码：";
const RESTORED = "；已尝试恢复旧版本";
// The time left is guessed only once the download has run this long.
const ESTIMATE_AFTER_MS = 1000;

// A script's reason in the page's language; one the console does not know
// is quoted as it came.
export function scriptReason(text) {
  let reason = String(text || "").trim();
  const restored = reason.endsWith(RESTORED);
  if (restored) reason = reason.slice(0, -RESTORED.length);
  let said;
  if (SCRIPT_REASONS[reason]) said = t(SCRIPT_REASONS[reason]);
  else if (reason.startsWith(SETUP_EXIT) && /^-?\d+$/.test(reason.slice(SETUP_EXIT.length)))
    said = t("update.reason.setupExit", { code: reason.slice(SETUP_EXIT.length) });
  else said = t("update.reason.quoted", { reason: reason.slice(0, 200) });
  return restored ? said + t("update.reason.restored") : said;
}

function megabytes(bytes) {
  return (bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0);
}

export const updates = {
  enabled: false,
  checking: false,
  installing: false,
  checked: false,
  manifest: null,
  state: null,
  current: "",
  // From the details route: can this computer install, and how it is updated otherwise.
  installs: true,
  way: "install",
  last: null,
  download: null,
  downloadStarted: 0,

  init() {
    this.feedback = Feedback.at("update-feedback");
    $("update-check").addEventListener("click", () => this.check());
    $("update-install").addEventListener("click", () => this.install());
    $("update-last-dismiss").addEventListener("click", () => this.dismissLast());
    network.onChange((enabled) => {
      this.enabled = enabled;
      this.render();
    });
    i18n.onChange(() => this.render());
    if (connection.usable) {
      this.readState();
      this.readDetails();
    }
    this.render();
  },

  async readState() {
    try {
      const { data } = await api.get("/api/app/update/status");
      if (data && typeof data === "object") {
        this.state = data;
        if (typeof data.current_version === "string") this.current = data.current_version;
      }
    } catch (_) {
      // The connection pill says why; the card works without it.
    }
    this.render();
  },

  async readDetails() {
    try {
      const { data } = await api.get("/api/app/update/details");
      if (data && typeof data === "object") {
        this.installs = data.installs !== false;
        this.way = typeof data.update_way === "string" ? data.update_way : "install";
        this.last = data.last_install && typeof data.last_install === "object" ? data.last_install : null;
        this.download = data.download && typeof data.download === "object" ? data.download : null;
      }
    } catch (_) {
      // Without the details the card offers what the check says.
    }
    this.render();
  },

  async dismissLast() {
    this.last = null;
    this.render();
    try {
      await api.post("/api/app/update/details/dismiss", {});
    } catch (_) {
      // Shown once in this page all the same.
    }
  },

  async check() {
    if (this.checking || this.installing) return;
    this.checking = true;
    this.feedback.clear();
    this.render();
    try {
      // A second check asks the cloud itself instead of the cached answer.
      const { data } = await api.get("/api/app/update/check" + (this.checked ? "?force=1" : ""));
      this.manifest = data && typeof data === "object" ? data : {};
      this.checked = true;
      if (typeof this.manifest.current_version === "string") this.current = this.manifest.current_version;
    } catch (error) {
      // A failed check says nothing about the versions: no old verdict beside the error.
      this.manifest = null;
      this.feedback.error(() => api.describe(error, "cloud"));
    } finally {
      this.checking = false;
    }
    this.render();
  },

  get latest() {
    const value = this.manifest && this.manifest.latest_version;
    return typeof value === "string" ? value : "";
  },

  get available() {
    return Boolean(this.manifest && this.manifest.update_available === true);
  },

  async install() {
    if (this.installing || !this.available || !this.installs) return;
    this.installing = true;
    this.download = null;
    this.downloadStarted = Date.now();
    this.feedback.clear();
    this.showProgress({ state: "downloading", progress: 0 });
    this.render();
    const poll = window.setInterval(() => this.poll(), POLL_MS);
    try {
      const { data } = await api.post("/api/app/update/install", { version: this.latest });
      window.clearInterval(poll);
      if (data && data.installing === true) {
        this.showProgress({ state: "installing", progress: 100 });
        const version = typeof data.latest_version === "string" ? data.latest_version : this.latest;
        connection.ended("update", { version });
        return;
      }
      // The cloud no longer offers anything newer.
      this.manifest = data && typeof data === "object" ? { ...this.manifest, ...data } : this.manifest;
    } catch (error) {
      window.clearInterval(poll);
      this.feedback.error(() => api.describe(error, "cloud"));
      await this.poll();
    }
    this.installing = false;
    this.download = null;
    this.showProgress(null);
    this.render();
  },

  async poll() {
    try {
      const [{ data }, details] = await Promise.all([api.get("/api/app/update/status"), api.get("/api/app/update/details").catch(() => null)]);
      if (details && details.data && typeof details.data === "object") this.download = details.data.download || null;
      if (!data || typeof data !== "object") return;
      this.state = data;
      if (this.installing) this.showProgress(data);
      this.renderStateError();
    } catch (_) {
      // The install reply decides; a missed status read changes nothing.
    }
  },

  // "1.2 MB of 7.0 MB, about 12 s left", as far as the host knows it.
  downloadText() {
    const download = this.download;
    if (!download || !Number.isFinite(download.received)) return "";
    const received = download.received;
    const total = Number.isFinite(download.total) && download.total > 0 ? download.total : 0;
    if (!total) return t("update.bytes", { received: megabytes(received) });
    const elapsed = Date.now() - this.downloadStarted;
    let left = "";
    if (received > 0 && elapsed >= ESTIMATE_AFTER_MS && received < total) {
      const seconds = Math.max(1, Math.round(((total - received) * elapsed) / received / 1000));
      left = seconds < 90 ? t("update.leftSeconds", { seconds }) : t("update.leftMinutes", { minutes: Math.round(seconds / 60) });
    }
    return t("update.bytesOf", { received: megabytes(received), total: megabytes(total) }) + left;
  },

  showProgress(state) {
    const area = $("update-progress");
    area.classList.toggle("idle", state === null);
    if (state === null) {
      $("update-bar").value = 0;
      $("update-label").textContent = "";
      return;
    }
    const progress = Number.isFinite(state.progress) ? Math.max(0, Math.min(100, state.progress)) : 0;
    $("update-bar").value = progress;
    if (state.state === "installing") {
      $("update-label").textContent = t("update.installing");
      return;
    }
    const bytes = this.downloadText();
    $("update-label").textContent = t("update.downloading", { progress }) + (bytes ? t("update.downloadSeparator") + bytes : "");
  },

  renderStateError() {
    // The install reply's own words win; the state's error is for a reloaded page.
    const shown = !$("update-feedback").hidden;
    const error = !shown && this.state && typeof this.state.error === "string" ? this.state.error.trim() : "";
    const node = $("update-state-error");
    node.hidden = !error;
    node.textContent = error ? t("update.failedState", { error: error.slice(0, 200) }) : "";
  },

  renderLast() {
    const box = $("update-last");
    const last = this.last;
    box.hidden = !last;
    if (!last) return;
    const version = typeof last.version === "string" && last.version.trim() ? last.version.trim() : "—";
    let text;
    let next;
    if (last.outcome === "success" && this.current && version !== this.current) {
      // The installer said yes, yet this copy is the old one: it landed elsewhere.
      text = t("update.last.elsewhere", { version, current: this.current });
      next = t("update.last.elsewhereNext", { version });
    } else if (last.outcome === "success") {
      text = t("update.last.success", { version });
      next = "";
    } else if (last.outcome === "failed") {
      text = t("update.last.failed", { version, reason: scriptReason(last.message) });
      next = t("update.last.failedNext");
    } else {
      text = t("update.last.abandoned", { version });
      next = t("update.last.abandonedNext");
    }
    $("update-last-text").textContent = text;
    const hint = $("update-last-next");
    hint.textContent = next;
    hint.hidden = !next;
  },

  notes() {
    const manifest = this.manifest || {};
    for (const field of NOTE_FIELDS) {
      const value = manifest[field];
      if (typeof value === "string" && value.trim()) return [value];
      if (Array.isArray(value)) {
        const lines = value.filter((line) => typeof line === "string" && line.trim());
        if (lines.length) return lines;
      }
    }
    return [];
  },

  render() {
    // A download under way stays in view when network mode goes off: it runs on.
    const shown = this.enabled || this.installing;
    $("update-off").hidden = shown;
    $("update-on").hidden = !shown;
    $("update-network-note").hidden = !(this.installing && !this.enabled);
    $("update-current").textContent = t("update.current", { version: this.current || (window.TAVIX_LOCAL && window.TAVIX_LOCAL.version) || "—" });
    this.renderLast();
    const busy = this.checking || this.installing || connection.state === "closed";
    const check = $("update-check");
    check.disabled = busy || !this.enabled;
    check.textContent = this.checking ? t("update.checking") : t(this.checked ? "update.checkAgain" : "update.check");
    const result = $("update-result");
    if (!this.manifest) result.textContent = "";
    else result.textContent = this.available ? t("update.available", { version: this.latest }) : t("update.latest");
    const install = $("update-install");
    install.hidden = !this.available || !this.installs;
    install.disabled = busy;
    install.textContent = t("update.install", { version: this.latest });
    const way = $("update-way");
    way.hidden = !this.available || this.installs;
    way.textContent =
      this.way === "package-manager" ? t("update.way.packageManager", { version: this.latest }) : t("update.way.setup", { version: this.latest });
    $("update-restart-note").hidden = !this.available || !this.installs;
    const notes = this.available ? this.notes() : [];
    $("update-notes-box").hidden = notes.length === 0;
    $("update-notes").replaceChildren(...notes.map((line) => el("p", { text: line })));
    if (this.installing && this.state) this.showProgress(this.state);
    this.renderStateError();
  },
};
