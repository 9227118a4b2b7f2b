// Finding devices: a quick discovery (broadcast, then the known addresses)
// or a search of a whole /24 network, with progress over the expected time
// and a Stop button.

import * as api from "./api.js";
import { connection } from "./session.js";
import { $, Feedback } from "./dom.js";
import { lookUpNames } from "./devices.js";
import { i18n, t, tn } from "./i18n.js";
import { seedProblem } from "./list.js";
import { store } from "./store.js";

// What the host spends: about 2.2 s listening for the broadcast answers,
// up to 1.3 s per round of eight known addresses, and at most 45 s for the
// sweep of a network.
const BROADCAST_MS = 2200;
const PROBE_ROUND_MS = 1300;
const SWEEP_MS = 45000;
const TICK_MS = 250;

export const discovery = {
  running: false,
  stopping: false,
  full: false,
  startedAt: 0,
  expectedMs: 0,
  timer: null,
  interfaces: [],

  init() {
    this.feedback = Feedback.at("discovery-result");
    $("find-devices").addEventListener("click", () => this.run(false));
    $("discovery-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.run(true);
    });
    $("stop-discovery").addEventListener("click", () => this.stop());
    // Once marked wrong, the field says at each key whether it is right now.
    $("seed-address").addEventListener("input", () => $("seed-address").hasAttribute("aria-invalid") && this.checkSeed());
    i18n.onChange(() => $("seed-address").hasAttribute("aria-invalid") && this.checkSeed());
    i18n.onChange(() => this.renderProgress());
    connection.onEnd(() => this.finish());
    // A search another tab started (or this page before a reload) shows as
    // running, with the time after which a new one can start.
    store.subscribe(() => this.watchOther());
    this.watchOther();
  },

  knownAddresses() {
    const seen = new Set();
    for (const device of store.devices) if (device.local_ip) seen.add(device.local_ip);
    return [...seen].slice(0, 32);
  },

  otherRunning() {
    return Boolean(store.search) && store.search.until > Date.now();
  },

  watchOther() {
    const other = this.otherRunning();
    if (other && !this.timer) this.timer = window.setInterval(() => this.watchOther(), TICK_MS);
    if (!other && !this.running && this.timer) {
      window.clearInterval(this.timer);
      this.timer = null;
    }
    this.render();
  },

  async run(full) {
    if (this.running || this.otherRunning()) return;
    const seed = $("seed-address").value.trim();
    if (full && !this.checkSeed()) {
      $("seed-address").focus();
      return;
    }
    const ips = this.knownAddresses();
    const query = new URLSearchParams();
    if (ips.length) query.set("ips", ips.join(","));
    if (full) {
      query.set("legacy", "1");
      if (seed) query.set("seed", seed);
    }
    this.running = true;
    this.stopping = false;
    this.full = full;
    this.startedAt = performance.now();
    this.expectedMs = BROADCAST_MS + (full ? SWEEP_MS : Math.ceil(ips.length / 8) * PROBE_ROUND_MS);
    this.feedback.clear();
    window.clearInterval(this.timer);
    this.timer = window.setInterval(() => this.renderProgress(), TICK_MS);
    store.searchStarted(full, this.expectedMs);
    this.render();
    try {
      const { data } = await api.get("/api/local/discovery?" + query.toString());
      this.show(data || {});
    } catch (error) {
      this.feedback.error(() => api.describe(error, "device"));
    } finally {
      this.finish();
    }
  },

  // The seed address by the host's own rule, before anything is sent.
  checkSeed() {
    const field = $("seed-address");
    const problem = seedProblem(field.value);
    const message = $("seed-error");
    if (problem) field.setAttribute("aria-invalid", "true");
    else field.removeAttribute("aria-invalid");
    message.textContent = problem ? t(problem) : "";
    message.hidden = !problem;
    return !problem;
  },

  show(data) {
    if (data.busy === true) {
      this.feedback.error(() => t("discovery.busy"));
      return;
    }
    if (Array.isArray(data.interfaces)) {
      this.interfaces = data.interfaces.filter((item) => typeof item === "string");
      $("seed-address").placeholder = this.interfaces[0] || "192.168.1.10";
    }
    const devices = Array.isArray(data.devices) ? data.devices : [];
    const fresh = store.found(devices);
    const count = devices.length;
    const stopped = this.stopping;
    if (stopped) this.feedback.info(() => tn("discovery.stopped", count));
    else if (count === 0) this.feedback.info(() => t("discovery.none"));
    else this.feedback.info(() => tn("discovery.result", count, { fresh }));
    lookUpNames(store.devices.filter((device) => store.foundNow.has(device.device_id)));
  },

  async stop() {
    if (!this.running || this.stopping) return;
    this.stopping = true;
    this.render();
    try {
      await api.post("/api/local/discovery/stop");
    } catch (error) {
      this.feedback.error(() => api.describe(error));
    }
  },

  finish() {
    window.clearInterval(this.timer);
    this.timer = null;
    if (this.running) store.searchEnded();
    this.running = false;
    this.watchOther();
  },

  render() {
    const closed = connection.state === "closed" || !connection.usable;
    const busy = this.running || this.otherRunning();
    $("find-devices").disabled = busy || closed;
    $("search-network").disabled = busy || closed;
    const stop = $("stop-discovery");
    stop.hidden = !this.running;
    stop.disabled = this.stopping;
    this.renderProgress();
  },

  // The progress area keeps its place while idle, so nothing below moves.
  renderProgress() {
    const area = $("discovery-progress");
    const bar = $("discovery-bar");
    const label = $("discovery-label");
    const other = !this.running && this.otherRunning();
    area.classList.toggle("idle", !this.running && !other);
    if (other) {
      // No progress of another tab's search to show, only when it is over.
      bar.removeAttribute("value");
      const seconds = Math.max(1, Math.ceil((store.search.until - Date.now()) / 1000));
      label.textContent = t("discovery.elsewhere", { seconds });
      return;
    }
    if (!this.running) {
      bar.value = 0;
      label.textContent = "";
      return;
    }
    const elapsed = performance.now() - this.startedAt;
    // Never full before the answer: the host may finish early, never late.
    bar.value = Math.min(95, Math.round((elapsed / this.expectedMs) * 100));
    if (this.stopping) label.textContent = t("discovery.stopping");
    else if (this.full) {
      label.textContent = t("discovery.full", {
        elapsed: Math.floor(elapsed / 1000),
        total: Math.round(this.expectedMs / 1000),
      });
    } else label.textContent = t("discovery.quick");
  },
};
