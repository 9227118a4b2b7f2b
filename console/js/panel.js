// The panel of the selected device: status, brightness, display, power,
// clock, find and configuration, each read from the device through the
// host's relay and changed there. Until a section's first answer its
// controls show a placeholder and cannot be used. Fields a section does
// not know are shown as they came. The status refreshes about every 10 s
// while the page is visible; a device that answers nothing gets one banner
// instead of an error in every block, gone once it answers again.

import * as api from "./api.js";
import { deviceAction, readDevice } from "./device-call.js";
import { displayName, seenAt } from "./devices.js";
import { $, el, Feedback, shown } from "./dom.js";
import { extras, fieldKey, fieldLabel, fieldRow, fieldValue, readableTime } from "./fields.js";
import { i18n, t } from "./i18n.js";
import { connection } from "./session.js";
import { store } from "./store.js";

const FIND_SECONDS = 10;
const REFRESH_MS = 10 * 1000;
const ROTATIONS = [0, 90, 180, 270];
const ORIENTATIONS = ["landscape", "portrait"];

// Answers that arrive after the user picked another device are dropped.
export const panel = {
  deviceId: "",
  ip: "",
  generation: 0,
  sections: [],
  offline: false,

  init() {
    this.sections = [status, brightness, display, power, clock, find, config];
    for (const section of this.sections) section.init();
    store.subscribe(() => this.update());
    i18n.onChange(() => this.header());
    connection.onEnd(() => this.setEnabled(false));
    $("device-offline-retry").addEventListener("click", () => this.reload());
    window.setInterval(() => this.refresh(), REFRESH_MS);
    document.addEventListener("visibilitychange", () => this.refresh());
    this.update();
  },

  // Other files (images, Wi-Fi) add their sections here.
  add(section) {
    this.sections.push(section);
    section.init();
    if (this.ip) section.load(this.generation);
  },

  current(generation) {
    return generation === this.generation;
  },

  update() {
    const device = store.selected;
    const id = device ? device.device_id : "";
    const ip = device ? device.local_ip : "";
    this.header();
    if (id !== this.deviceId || ip !== this.ip) {
      this.deviceId = id;
      this.ip = ip;
      this.generation += 1;
      this.offline = false;
      // Controls that need no value are usable at once; each section keeps
      // its own value controls disabled until the device has answered.
      this.setEnabled(Boolean(ip));
      for (const section of this.sections) section.reset();
      if (ip) this.reload();
      return;
    }
    const offline = Boolean(id) && store.liveness(id) === "offline";
    // Back from offline: what failed to load is read again.
    if (this.offline && !offline) this.reload();
    this.offline = offline;
  },

  reload() {
    for (const section of this.sections) section.load(this.generation);
  },

  // The status only: while visible, and at once when the tab shows again.
  refresh() {
    if (this.ip && document.visibilityState === "visible" && connection.state !== "closed") status.load(this.generation);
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
    const offline = store.liveness(device.device_id) === "offline";
    $("device-offline").hidden = !offline;
    $("device-offline-text").textContent = device.seen_at ? t("panel.offlineSeen", { time: seenAt(device.seen_at) }) : t("panel.offline");
  },

  // Only controls whose value is known are enabled (see each section).
  setEnabled(enabled) {
    for (const node of $("panel-body").querySelectorAll("button, input, select, textarea")) {
      if (node.closest(".rename-form") || node.id === "device-offline-retry") continue;
      node.disabled = !enabled || connection.state === "closed";
    }
  },

  usable() {
    return Boolean(this.ip) && connection.state !== "closed";
  },

  // A reading of the selected device; null when the answer came for a
  // device that is no longer selected.
  read(generation, path) {
    const device = store.get(this.deviceId);
    return readDevice(device, path, () => this.current(generation));
  },

  // An action on the selected device (see deviceAction).
  act(options) {
    const generation = this.generation;
    const device = store.get(this.deviceId);
    return deviceAction({ ...options, device, isCurrent: () => this.current(generation) });
  },
};

// Each section: init() once, reset() when the device changes (its controls
// back to the placeholder), load(generation) to read the device.

function objectOf(reply) {
  return reply && reply.data && typeof reply.data === "object" && !Array.isArray(reply.data) ? reply.data : null;
}

// A failure of a reading: the offline banner speaks for an unreachable
// device; anything else is said next to the section.
function readFailed(section, generation, error) {
  if (!panel.current(generation)) return;
  if (api.unreachable(error) && store.liveness(panel.deviceId) === "offline") section.feedback.clear();
  else section.feedback.error(() => api.describe(error, "device"), [{ key: "call.retry", run: () => section.load(panel.generation) }]);
}

// Reads one endpoint into a section that shows an object.
async function showReading(section, generation, path) {
  section.feedback.clear();
  try {
    const reply = await panel.read(generation, path);
    if (reply) section.show(objectOf(reply));
  } catch (error) {
    readFailed(section, generation, error);
  }
}

function loading(block, busy) {
  block.classList.toggle("loading", busy);
  if (busy) block.setAttribute("aria-busy", "true");
  else block.removeAttribute("aria-busy");
}

const status = {
  init() {
    this.feedback = Feedback.at("status-feedback");
    $("status-refresh").addEventListener("click", () => this.load(panel.generation));
  },

  reset() {
    $("status-list").replaceChildren();
    this.feedback.clear();
    this.loaded = false;
  },

  async load(generation) {
    if (!this.loaded) this.feedback.pending(() => t("panel.loading"));
    const [summary, text] = await Promise.allSettled([panel.read(generation, "/api/v3"), panel.read(generation, "/status")]);
    if (!panel.current(generation)) return;
    const rows = [];
    const summaryData = summary.status === "fulfilled" ? objectOf(summary.value) : null;
    if (summaryData) {
      for (const [key, value] of Object.entries(summaryData)) rows.push([key, value]);
      if (typeof summaryData.name === "string" && summaryData.name) store.setDeviceName(panel.deviceId, summaryData.name);
    }
    if (text.status === "fulfilled" && text.value) {
      const data = objectOf(text.value);
      const lines = data ? Object.entries(data) : statusLines(text.value.text);
      // The text status often repeats the summary ("Device ID" and device_id).
      const known = new Set(rows.map(([key]) => fieldKey(key)));
      rows.push(...lines.filter(([key]) => !known.has(fieldKey(key))));
    }
    if (rows.length) {
      $("status-list").replaceChildren(...rows.map(([key, value]) => (key ? fieldRow(key, value) : el("div", {}, el("dt", {}), el("dd", {}, fieldValue("", value))))));
      this.loaded = true;
      this.feedback.clear();
      clock.fromSummary(summaryData);
    } else if (!this.loaded) {
      const failure = [summary, text].find((result) => result.status === "rejected");
      if (failure) readFailed(this, generation, failure.reason);
      else this.feedback.info(() => t("panel.unknown"));
    }
  },
};

// "Key: value" or "Key=value" lines, as device status texts are written.
function statusLines(text) {
  const rows = [];
  for (const line of String(text || "").split(/\r?\n|;/)) {
    const match = /^\s*([^:=]{1,60}?)\s*[:=]\s*(.*?)\s*$/.exec(line);
    if (match) rows.push([match[1], match[2]]);
    else if (line.trim()) rows.push(["", line.trim()]);
  }
  return rows;
}

const brightness = {
  sending: false,
  pending: null,
  known: null,

  init() {
    this.feedback = Feedback.at("brightness-feedback");
    const slider = $("brightness");
    slider.addEventListener("input", () => ($("brightness-value").textContent = slider.value));
    slider.addEventListener("change", () => this.send(Number(slider.value)));
  },

  reset() {
    this.pending = null;
    this.known = null;
    this.draw();
    this.feedback.clear();
    extras($("brightness-extras"), null, []);
  },

  // The slider at the device's value, or a placeholder while it is unknown.
  draw() {
    const slider = $("brightness");
    const known = this.known !== null;
    if (known) slider.value = String(this.known);
    // Not disabled while a value is sent: the keyboard and the pointer go on
    // moving it, and the latest value follows.
    slider.disabled = !known || !panel.usable();
    if (this.sending) slider.setAttribute("aria-busy", "true");
    else slider.removeAttribute("aria-busy");
    $("brightness-value").textContent = known ? String(this.known) : "…";
    loading(slider.closest(".block"), !known);
  },

  show(data) {
    const value = data && Number.isFinite(data.brightness) ? data.brightness : null;
    if (value !== null) this.known = value;
    this.draw();
    extras($("brightness-extras"), data, ["brightness"]);
  },

  load(generation) {
    return showReading(this, generation, "/api/brightness");
  },

  // Dragging sends many values; only the latest one matters.
  async send(value) {
    if (this.sending) {
      this.pending = value;
      return;
    }
    this.sending = true;
    $("brightness").setAttribute("aria-busy", "true");
    const reply = await panel.act({
      path: "/api/brightness",
      json: { brightness: value },
      feedback: this.feedback,
      restore: () => {
        this.pending = null;
        this.draw();
      },
      confirm: () => () => t("panel.saved"),
    });
    this.sending = false;
    const data = objectOf(reply);
    if (data && Number.isFinite(data.brightness)) this.known = data.brightness;
    // Still moving: the slider stays where the person has it, and the
    // latest value follows.
    if (this.pending !== null) {
      const next = this.pending;
      this.pending = null;
      this.send(next);
      return;
    }
    if (reply) {
      this.show(data);
      status.load(panel.generation);
    } else this.draw();
  },
};

// A switch bound to one boolean field of one endpoint.
function switchSection({ path, field, input, feedback, extrasId, known = [] }) {
  return {
    init() {
      this.feedback = Feedback.at(feedback);
      $(input).addEventListener("change", () => this.send({ [field]: $(input).checked }));
    },

    reset() {
      this.data = null;
      this.draw();
      this.feedback.clear();
      extras($(extrasId), null, []);
    },

    value() {
      return this.data && typeof this.data[field] === "boolean" ? this.data[field] : null;
    },

    draw() {
      const box = $(input);
      const value = this.value();
      box.checked = value === true;
      box.indeterminate = value === null;
      box.disabled = value === null || !panel.usable();
      loading(box.closest(".block"), value === null);
    },

    show(data) {
      if (data) this.data = { ...this.data, ...data };
      this.draw();
      extras($(extrasId), this.data, [field, ...known]);
    },

    load(generation) {
      return showReading(this, generation, path);
    },

    async send(json, controls = [$(input)]) {
      const reply = await panel.act({ path, json, controls, feedback: this.feedback, restore: () => this.draw(), confirm: () => () => t("panel.saved") });
      if (reply) {
        this.show(objectOf(reply));
        status.load(panel.generation);
      } else this.draw();
    },
  };
}

// Display: on or off, and the rotation as a choice of its four values.
const display = {
  ...switchSection({ path: "/api/display", field: "on", input: "display-on", feedback: "display-feedback", extrasId: "display-extras", known: ["rotation"] }),

  init() {
    this.feedback = Feedback.at("display-feedback");
    $("display-on").addEventListener("change", () => this.send({ on: $("display-on").checked }));
    const rotation = $("display-rotation");
    rotation.replaceChildren(...ROTATIONS.map((degrees) => el("option", { value: String(degrees), text: `${degrees}°` })));
    rotation.addEventListener("change", () => this.send({ rotation: Number(rotation.value) }, [rotation]));
  },

  draw() {
    const box = $("display-on");
    const on = this.value();
    box.checked = on === true;
    box.indeterminate = on === null;
    box.disabled = on === null || !panel.usable();
    const rotation = $("display-rotation");
    const degrees = this.data && ROTATIONS.includes(this.data.rotation) ? this.data.rotation : null;
    rotation.value = degrees === null ? "0" : String(degrees);
    rotation.disabled = degrees === null || !panel.usable();
    $("display-rotation-row").hidden = Boolean(this.data) && degrees === null;
    loading(box.closest(".block"), on === null);
  },
};

const power = switchSection({ path: "/api/power", field: "sleeping", input: "power-standby", feedback: "power-feedback", extrasId: "power-extras" });

// The device's clock, ticking on from its last answer.
const clock = {
  init() {
    this.feedback = Feedback.at("time-feedback");
    $("set-time").addEventListener("click", () => this.set());
    window.setInterval(() => this.tick(), 1000);
    i18n.onChange(() => this.tick());
  },

  reset() {
    this.data = null;
    this.readAt = 0;
    this.tick();
    this.feedback.clear();
    extras($("time-extras"), null, []);
  },

  show(data) {
    this.data = data;
    this.readAt = Date.now();
    this.tick();
    extras($("time-extras"), data, ["time", "epoch"]);
  },

  // The summary carries the time too; it keeps a clock without epoch going.
  fromSummary(summary) {
    if (summary && typeof summary.time === "string" && !(this.data && Number.isFinite(this.data.epoch))) {
      this.data = { ...this.data, time: summary.time };
      this.readAt = Date.now();
      this.tick();
    }
  },

  tick() {
    const data = this.data;
    let text = "…";
    if (data && Number.isFinite(data.epoch)) {
      // The device's wall clock: its epoch moved on, shifted by its offset.
      const offset = Number.isFinite(data.utc_offset_minutes) ? data.utc_offset_minutes : 0;
      const now = new Date((data.epoch + offset * 60) * 1000 + (Date.now() - this.readAt));
      text = now.toISOString().slice(0, 19).replace("T", " ");
    } else if (data && data.time !== undefined) text = readableTime(shown(data.time));
    $("device-time").textContent = text;
    loading($("set-time").closest(".block"), !data);
  },

  load(generation) {
    return showReading(this, generation, "/api/time");
  },

  async set() {
    const now = new Date();
    const reply = await panel.act({ path: "/api/time", json: clockBody(now), controls: [$("set-time")], feedback: this.feedback, confirm: () => () => t("panel.timeSet") });
    if (reply) {
      this.show(objectOf(reply));
      status.load(panel.generation);
    }
  },
};

// What setting a device's clock from this computer's sends.
export function clockBody(now = new Date()) {
  return {
    epoch: Math.floor(now.getTime() / 1000),
    utc_offset_minutes: -now.getTimezoneOffset(),
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone || "",
  };
}

const find = {
  init() {
    this.feedback = Feedback.at("find-feedback");
    $("find-device").addEventListener("click", () => this.run());
  },

  reset() {
    this.feedback.clear();
  },

  load() {
    $("find-device").disabled = !panel.usable();
  },

  async run() {
    const reply = await panel.act({
      path: "/api/find",
      json: { seconds: FIND_SECONDS },
      controls: [$("find-device")],
      feedback: this.feedback,
      confirm: (answer) => {
        const data = objectOf(answer);
        const seconds = data && Number.isFinite(data.seconds) ? data.seconds : FIND_SECONDS;
        return () => t("panel.findStarted", { seconds });
      },
    });
    if (reply) status.load(panel.generation);
  },
};

// The configuration as fields: text, number and on/off values can be
// edited, the orientation is a choice, nested values are shown read-only.
// Saving sends the changed fields only and shows what the device answered.
export const config = {
  values: null,

  init() {
    this.feedback = Feedback.at("config-feedback");
    $("config-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.save();
    });
    i18n.onChange(() => this.values && this.fields());
  },

  reset() {
    this.values = null;
    $("config-fields").replaceChildren();
    $("config-answer").textContent = "";
    $("config-answer-box").hidden = true;
    $("config-save").disabled = true;
    this.feedback.clear();
  },

  async load(generation) {
    try {
      const reply = await panel.read(generation, "/api/config");
      if (!reply) return;
      this.values = objectOf(reply);
      this.fields();
      if (!this.values) this.feedback.info(() => t("config.empty"));
    } catch (error) {
      readFailed(this, generation, error);
    }
  },

  input(id, key, value) {
    if (key === "orientation" && typeof value === "string") {
      const choices = ORIENTATIONS.includes(value) ? ORIENTATIONS : [...ORIENTATIONS, value];
      const select = el("select", { id, dataset: { key, kind: "text" } }, choices.map((choice) => el("option", { value: choice, text: ORIENTATIONS.includes(choice) ? t("value." + choice) : choice })));
      select.value = value;
      return select;
    }
    if (typeof value === "boolean") {
      const box = el("input", { id, type: "checkbox", dataset: { key, kind: "boolean" } });
      box.checked = value;
      return box;
    }
    if (typeof value === "number") {
      const number = el("input", { id, type: "number", step: "any", dataset: { key, kind: "number" } });
      number.value = String(value);
      return number;
    }
    if (typeof value === "string") {
      const line = el("input", { id, type: "text", autocomplete: "off", dataset: { key, kind: "text" } });
      line.value = value;
      return line;
    }
    return el("output", { id, class: "config-nested", dataset: { key, kind: "nested" }, text: shown(value, 500) });
  },

  fields() {
    const rows = Object.entries(this.values || {}).map(([key, value], index) => {
      const id = `config-field-${index}`;
      const input = this.input(id, key, value);
      const unit = key === "slideshow" && typeof value === "number" ? el("span", { class: "unit", text: t("unit.secondsShort") }) : null;
      const label = el(
        "label",
        { for: id },
        el("span", { class: "config-key" }, fieldLabel(key)),
        input.tagName === "OUTPUT" ? el("span", { class: "muted", text: " " + t("config.nested") }) : null,
      );
      return el("div", { class: "config-row" + (typeof value === "boolean" ? " config-check" : "") }, label, unit ? el("span", { class: "with-unit" }, input, unit) : input);
    });
    $("config-fields").replaceChildren(...rows);
    const usable = panel.usable() && Boolean(this.values);
    for (const node of $("config-fields").querySelectorAll("input, select")) node.disabled = !usable;
    $("config-save").disabled = !usable;
  },

  changes() {
    const changed = {};
    for (const input of $("config-fields").querySelectorAll("[data-key]:is(input, select)")) {
      const key = input.dataset.key;
      const before = this.values[key];
      let after;
      if (input.dataset.kind === "boolean") after = input.checked;
      else if (input.dataset.kind === "number") after = input.value.trim() === "" || !Number.isFinite(Number(input.value)) ? input.value : Number(input.value);
      else after = input.value;
      if (after !== before) changed[key] = after;
    }
    return changed;
  },

  async save() {
    if (!this.values) return;
    const changed = this.changes();
    if (Object.keys(changed).length === 0) {
      this.feedback.confirm(() => t("config.nothing"));
      return;
    }
    const reply = await panel.act({ path: "/api/config", json: changed, controls: [$("config-save")], feedback: this.feedback, restore: () => this.fields() });
    if (reply) this.answered(reply);
  },

  // Also used by the Wi-Fi section and renaming, which write into the configuration.
  answered(reply, message = "panel.saved") {
    const data = objectOf(reply);
    $("config-answer").textContent = data ? JSON.stringify(data, null, 2) : shown(reply.text, 2000);
    $("config-answer-box").hidden = false;
    if (data) {
      this.values = data;
      this.fields();
      if (typeof data.name === "string" && data.name) store.setDeviceName(panel.deviceId, data.name);
    }
    this.feedback.confirm(() => t(message));
    status.load(panel.generation);
  },
};
