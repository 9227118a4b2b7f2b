// The panel of the selected device. It is made of sections (status,
// brightness, display, power, clock, find, images, configuration, Wi-Fi),
// each a module under sections/ with the same small interface, which the
// panel drives:
//
//   name              short and unique ("status", "config"); sections reach
//                     each other through panel.section(name)
//   init()            once at start: bind the section's controls
//   reset()           another device was chosen: placeholders again, no
//                     value of the previous device left anywhere
//   load(generation)  read the device; whatever answers after another
//                     device was chosen is dropped (panel.current)
//   draw()            show the values and the controls' state again; called
//                     when the device turns slow, offline or answers again
//
// Until a section's first answer its controls show a placeholder and only
// those that need no current value can be used. A device that answers
// nothing gets one banner instead of an error in every block; a slow one
// (its reads time out, its commands get through) gets a banner of its own
// and keeps every command usable. While the device is slow or offline the
// panel looks every second whether it answers again, and reads it anew
// when it does. Reads still under way for a device are aborted when
// another is chosen.

import * as api from "./api.js";
import { answersReads, deviceAction, probe, readDevice, slowness } from "./device-call.js";
import { displayName, seenAt } from "./devices.js";
import { $ } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { connection } from "./session.js";
import { store } from "./store.js";

export { clockBody } from "./clock.js";

const REFRESH_MS = 10 * 1000;
const RECOVERY_MS = 1000;

export const panel = {
  deviceId: "",
  ip: "",
  generation: 0,
  sections: [],
  mode: "normal", // "normal", "slow" or "offline"
  reads: new AbortController(),
  looking: false,

  init() {
    store.subscribe(() => this.update());
    slowness.subscribe((id) => id === this.deviceId && this.update());
    i18n.onChange(() => this.header());
    connection.onEnd(() => this.drawAll());
    connection.onRenew(() => this.ip && this.reload());
    $("device-offline-retry").addEventListener("click", () => this.reload());
    window.setInterval(() => this.refresh(), REFRESH_MS);
    window.setInterval(() => this.recover(), RECOVERY_MS);
    document.addEventListener("visibilitychange", () => this.refresh());
    this.update();
  },

  add(section) {
    this.sections.push(section);
    section.init();
    section.reset();
    if (this.ip) section.load(this.generation);
  },

  section(name) {
    return this.sections.find((section) => section.name === name);
  },

  current(generation) {
    return generation === this.generation;
  },

  device() {
    return store.get(this.deviceId);
  },

  modeNow() {
    if (!this.deviceId) return "normal";
    if (store.liveness(this.deviceId) === "offline") return "offline";
    return slowness.has(this.deviceId) ? "slow" : "normal";
  },

  update() {
    const device = store.selected;
    const id = device ? device.device_id : "";
    const ip = device ? device.local_ip : "";
    this.header();
    if (id !== this.deviceId || ip !== this.ip) {
      this.reads.abort();
      this.reads = new AbortController();
      this.deviceId = id;
      this.ip = ip;
      this.generation += 1;
      this.mode = this.modeNow();
      for (const section of this.sections) section.reset();
      this.drawAll();
      if (ip) this.reload();
      return;
    }
    const mode = this.modeNow();
    if (mode === this.mode) return;
    const was = this.mode;
    this.mode = mode;
    this.drawAll();
    // Answering again: what could not be read is read now.
    if (mode === "normal" || (was === "offline" && mode === "slow")) this.reload();
  },

  drawAll() {
    for (const section of this.sections) section.draw?.();
  },

  reload() {
    for (const section of this.sections) section.load(this.generation);
  },

  // The status only: while visible, and at once when the tab shows again.
  refresh() {
    if (this.ip && this.mode === "normal" && document.visibilityState === "visible" && connection.state !== "closed") {
      this.section("status")?.load(this.generation);
    }
  },

  // A device that is slow or offline is asked, one question at a time,
  // whether it answers again.
  async recover() {
    const device = this.device();
    if (this.looking || !device || !device.local_ip || this.mode === "normal" || connection.state === "closed") return;
    this.looking = true;
    try {
      if (this.mode === "offline") await probe(device);
      else await answersReads(device);
    } finally {
      this.looking = false;
    }
  },

  header() {
    const device = store.selected;
    $("panel-empty").hidden = Boolean(device);
    $("panel-body").hidden = !device;
    if (!device) return;
    $("panel-name").textContent = displayName(device);
    const own = device.device_name && device.device_name !== displayName(device) ? t("devices.ownName", { name: device.device_name }) : "";
    $("panel-own-name").textContent = own;
    $("panel-own-name").hidden = !own;
    $("panel-id").textContent = device.device_id;
    $("panel-ip").textContent = device.local_ip || t("devices.noAddress");
    $("panel-noaddress").hidden = Boolean(device.local_ip);
    const mode = this.modeNow();
    $("device-offline").hidden = mode !== "offline";
    $("device-offline-text").textContent = device.seen_at ? t("panel.offlineSeen", { time: seenAt(device.seen_at) }) : t("panel.offline");
    $("device-slow").hidden = mode !== "slow";
  },

  // Whether the page can send anything at all to the selected device.
  usable() {
    return Boolean(this.ip) && connection.state !== "closed";
  },

  // Controls whose current value could not be read still send when the
  // device is slow: it takes commands, only its reads do not come in time.
  blind() {
    return this.usable() && this.mode === "slow";
  },

  // A reading of the selected device; null when the answer came for a
  // device that is no longer selected.
  read(generation, path) {
    return readDevice(this.device(), path, () => this.current(generation), this.reads.signal);
  },

  // An action on the selected device (see deviceAction).
  act(options) {
    const generation = this.generation;
    return deviceAction({ ...options, device: this.device(), isCurrent: () => this.current(generation) });
  },

  // After a change the status summary says the new values too.
  changed() {
    this.section("status")?.load(this.generation);
  },
};

// ------------------------------------------------- shared by the sections

export function objectOf(reply) {
  return reply && reply.data && typeof reply.data === "object" && !Array.isArray(reply.data) ? reply.data : null;
}

// A failure of a reading: the offline or slow banner speaks for a device
// that does not answer; anything else is said next to the section, with
// Retry where a second try can help.
export function readFailed(section, generation, error) {
  if (!panel.current(generation) || (error instanceof api.ApiError && error.kind === "cancelled")) return;
  if (api.unreachable(error) && error.verdict !== "online") {
    section.feedback.clear();
    return;
  }
  const again = api.retryable(error) ? [{ key: "call.retry", run: () => section.load(panel.generation) }] : [];
  section.feedback.error(() => api.describe(error, "device"), again);
}

// Reads one endpoint into a section that shows an object.
export async function showReading(section, generation, path) {
  if (section.feedback.tone === "error") section.feedback.clear();
  try {
    const reply = await panel.read(generation, path);
    if (reply) section.show(objectOf(reply));
  } catch (error) {
    readFailed(section, generation, error);
  }
}

// A block whose value is not known yet.
export function loading(block, busy) {
  block.classList.toggle("loading", busy);
  if (busy) block.setAttribute("aria-busy", "true");
  else block.removeAttribute("aria-busy");
}
