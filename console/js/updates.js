// Software updates, with network mode on: check, the offered version and
// its notes, install with progress read from the status route, failures
// from the install reply or the state's error, and the hand-over to the
// installer, which ends this program and starts the new one.

import * as api from "./api.js";
import { $, el, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { connection, network } from "./session.js";

const POLL_MS = 300;
// Where cloud services put the release notes; the first that holds text wins.
const NOTE_FIELDS = ["notes", "release_notes", "changelog", "description", "summary"];

export const updates = {
  enabled: false,
  checking: false,
  installing: false,
  checked: false,
  manifest: null,
  state: null,
  current: "",

  init() {
    this.feedback = Feedback.at("update-feedback");
    $("update-check").addEventListener("click", () => this.check());
    $("update-install").addEventListener("click", () => this.install());
    network.onChange((enabled) => {
      this.enabled = enabled;
      this.render();
    });
    i18n.onChange(() => this.render());
    if (connection.usable) this.readState();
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
    if (this.installing || !this.available) return;
    this.installing = true;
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
    this.showProgress(null);
    this.render();
  },

  async poll() {
    try {
      const { data } = await api.get("/api/app/update/status");
      if (!data || typeof data !== "object") return;
      this.state = data;
      if (this.installing) this.showProgress(data);
      this.renderStateError();
    } catch (_) {
      // The install reply decides; a missed status read changes nothing.
    }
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
    $("update-label").textContent = state.state === "installing" ? t("update.installing") : t("update.downloading", { progress });
  },

  renderStateError() {
    const error = this.state && typeof this.state.error === "string" ? this.state.error.trim() : "";
    const node = $("update-state-error");
    node.hidden = !error;
    node.textContent = error ? t("update.failedState", { error: error.slice(0, 200) }) : "";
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
    $("update-off").hidden = this.enabled;
    $("update-on").hidden = !this.enabled;
    $("update-current").textContent = t("update.current", { version: this.current || (window.TAVIX_LOCAL && window.TAVIX_LOCAL.version) || "—" });
    const busy = this.checking || this.installing || connection.state === "closed";
    const check = $("update-check");
    check.disabled = busy || !this.enabled;
    check.textContent = this.checking ? t("update.checking") : t(this.checked ? "update.checkAgain" : "update.check");
    const result = $("update-result");
    if (!this.manifest) result.textContent = "";
    else result.textContent = this.available ? t("update.available", { version: this.latest }) : t("update.latest");
    const install = $("update-install");
    install.hidden = !this.available;
    install.disabled = busy;
    install.textContent = t("update.install", { version: this.latest });
    $("update-restart-note").hidden = !this.available;
    const notes = this.available ? this.notes() : [];
    $("update-notes-box").hidden = notes.length === 0;
    $("update-notes").replaceChildren(...notes.map((line) => el("p", { text: line })));
    if (this.installing && this.state) this.showProgress(this.state);
    this.renderStateError();
  },
};
