// The panel of the selected device: status, brightness, display, power,
// clock, find and configuration, each read from the device through the
// host's relay and changed there. Fields a section does not know are shown
// as they came; a missing one leaves its control empty.

import * as api from "./api.js";
import { $, el, extras, Feedback, shown } from "./dom.js";
import { displayName, store } from "./devices.js";
import { i18n, t } from "./i18n.js";
import { connection } from "./session.js";

const FIND_SECONDS = 10;

// Answers that arrive after the user picked another device are dropped.
export const panel = {
  deviceId: "",
  ip: "",
  generation: 0,
  sections: [],

  init() {
    this.sections = [status, brightness, display, power, clock, find, config];
    for (const section of this.sections) section.init();
    store.onChange(() => this.update());
    i18n.onChange(() => this.header());
    connection.onEnd(() => this.setEnabled(false));
    this.update();
  },

  // Other files (images, Wi-Fi) add their sections here.
  add(section) {
    this.sections.push(section);
    section.init();
    if (this.ip) section.load(this.ip, this.generation);
  },

  current(generation) {
    return generation === this.generation;
  },

  update() {
    const device = store.selected;
    const id = device ? device.device_id : "";
    const ip = device ? device.local_ip : "";
    this.header();
    if (id === this.deviceId && ip === this.ip) return;
    this.deviceId = id;
    this.ip = ip;
    this.generation += 1;
    for (const section of this.sections) section.reset();
    this.setEnabled(Boolean(ip));
    if (ip) this.reload();
  },

  reload() {
    for (const section of this.sections) section.load(this.ip, this.generation);
  },

  header() {
    const device = store.selected;
    $("panel-empty").hidden = Boolean(device);
    $("panel-body").hidden = !device;
    if (!device) return;
    $("panel-name").textContent = displayName(device);
    $("panel-id").textContent = device.device_id;
    $("panel-ip").textContent = device.local_ip || t("devices.noAddress");
    $("panel-noaddress").hidden = Boolean(device.local_ip);
  },

  setEnabled(enabled) {
    for (const node of $("panel-body").querySelectorAll("button, input, select, textarea")) {
      if (node.closest(".rename-form")) continue;
      node.disabled = !enabled || connection.state === "closed";
    }
  },

  // A call to the selected device; resolves to null when the answer came
  // for a device that is no longer selected.
  async call(generation, path, method = "GET", json) {
    const reply = await api.device(this.ip, path, method, json);
    return this.current(generation) ? reply : null;
  },
};

// Each section: init() once, reset() when the device changes, load(ip,
// generation) to read the device.

function objectOf(reply) {
  return reply && reply.data && typeof reply.data === "object" && !Array.isArray(reply.data) ? reply.data : null;
}

// Reads one endpoint into a section that shows an object: its show() gets
// the answer, its feedback the failure.
async function showReading(section, generation, path) {
  try {
    const reply = await panel.call(generation, path);
    if (reply) section.show(objectOf(reply));
  } catch (error) {
    if (panel.current(generation)) section.feedback.error(() => api.describe(error, "device"));
  }
}

const status = {
  init() {
    this.feedback = Feedback.at("status-feedback");
    $("status-refresh").addEventListener("click", () => this.load(panel.ip, panel.generation));
  },

  reset() {
    $("status-list").replaceChildren();
    this.feedback.clear();
  },

  async load(ip, generation) {
    this.feedback.info(() => t("panel.loading"));
    const [summary, text] = await Promise.allSettled([panel.call(generation, "/api/v3"), panel.call(generation, "/status")]);
    if (!panel.current(generation)) return;
    const rows = [];
    const summaryData = summary.status === "fulfilled" ? objectOf(summary.value) : null;
    if (summaryData) {
      for (const [key, value] of Object.entries(summaryData)) rows.push([key, shown(value)]);
      if (typeof summaryData.name === "string" && summaryData.name) store.setDeviceName(panel.deviceId, summaryData.name);
    }
    if (text.status === "fulfilled" && text.value) {
      const data = objectOf(text.value);
      const lines = data ? Object.entries(data).map(([key, value]) => [key, shown(value)]) : statusLines(text.value.text);
      // The text status often repeats the summary ("Device ID" and device_id).
      const known = new Set(rows.map(([key]) => fieldName(key)));
      rows.push(...lines.filter(([key]) => !known.has(fieldName(key))));
    }
    $("status-list").replaceChildren(...rows.map(([key, value]) => el("div", {}, el("dt", { text: key }), el("dd", { text: value }))));
    if (rows.length) this.feedback.clear();
    else {
      const failure = [summary, text].find((result) => result.status === "rejected");
      this.feedback.error(() => (failure ? api.describe(failure.reason, "device") : t("panel.unknown")));
    }
  },
};

function fieldName(key) {
  return key.trim().toLowerCase().replace(/[\s-]+/g, "_");
}

// "Key: value" or "Key=value" lines, as device status texts are written.
function statusLines(text) {
  const rows = [];
  for (const line of String(text || "").split(/\r?\n|;/)) {
    const match = /^\s*([^:=]{1,60}?)\s*[:=]\s*(.*?)\s*$/.exec(line);
    if (match) rows.push([match[1], shown(match[2])]);
    else if (line.trim()) rows.push(["", shown(line.trim())]);
  }
  return rows;
}

const brightness = {
  sending: false,
  pending: null,

  init() {
    this.feedback = Feedback.at("brightness-feedback");
    const slider = $("brightness");
    slider.addEventListener("input", () => ($("brightness-value").textContent = slider.value));
    slider.addEventListener("change", () => this.send(Number(slider.value)));
  },

  reset() {
    this.pending = null;
    this.show(null);
    this.feedback.clear();
    extras($("brightness-extras"), null, []);
  },

  show(data) {
    const value = data && Number.isFinite(data.brightness) ? data.brightness : null;
    if (value !== null) $("brightness").value = String(value);
    $("brightness-value").textContent = value === null ? "—" : String(value);
    extras($("brightness-extras"), data, ["brightness"]);
  },

  load(ip, generation) {
    return showReading(this, generation, "/api/brightness");
  },

  // Dragging sends many values; only the latest one matters.
  async send(value) {
    if (this.sending) {
      this.pending = value;
      return;
    }
    this.sending = true;
    const generation = panel.generation;
    this.feedback.clear();
    try {
      const reply = await panel.call(generation, "/api/brightness", "POST", { brightness: value });
      // An answer to an older value must not pull the slider back while
      // the user is still moving it.
      if (reply && this.pending === null && Number($("brightness").value) === value) this.show(objectOf(reply));
      if (reply) this.feedback.info(() => t("panel.saved"));
    } catch (error) {
      if (panel.current(generation)) this.feedback.error(() => api.describe(error, "device"));
    } finally {
      this.sending = false;
    }
    if (this.pending !== null && panel.current(generation)) {
      const next = this.pending;
      this.pending = null;
      this.send(next);
    }
  },
};

// A switch bound to one boolean field of one endpoint.
function switchSection({ path, field, input, feedback, extrasId, invert = false }) {
  return {
    init() {
      this.feedback = Feedback.at(feedback);
      $(input).addEventListener("change", () => this.send($(input).checked));
    },

    reset() {
      this.known = null;
      this.show(null);
      this.feedback.clear();
    },

    show(data) {
      const value = data && typeof data[field] === "boolean" ? data[field] : null;
      this.known = value;
      const box = $(input);
      box.checked = value === null ? false : invert ? !value : value;
      box.indeterminate = value === null;
      extras($(extrasId), data, [field]);
    },

    load(ip, generation) {
      return showReading(this, generation, path);
    },

    async send(checked) {
      const generation = panel.generation;
      const box = $(input);
      box.disabled = true;
      this.feedback.clear();
      try {
        const reply = await panel.call(generation, path, "POST", { [field]: invert ? !checked : checked });
        if (reply) this.show(objectOf(reply));
      } catch (error) {
        if (panel.current(generation)) {
          // Back to what the device last said.
          box.checked = this.known === null ? false : invert ? !this.known : this.known;
          this.feedback.error(() => api.describe(error, "device"));
        }
      } finally {
        box.disabled = !panel.ip;
      }
    },
  };
}

const display = switchSection({ path: "/api/display", field: "on", input: "display-on", feedback: "display-feedback", extrasId: "display-extras" });
const power = switchSection({ path: "/api/power", field: "sleeping", input: "power-standby", feedback: "power-feedback", extrasId: "power-extras" });

const clock = {
  init() {
    this.feedback = Feedback.at("time-feedback");
    $("set-time").addEventListener("click", () => this.set());
  },

  reset() {
    this.show(null);
    this.feedback.clear();
  },

  show(data) {
    let time = data && data.time !== undefined ? shown(data.time) : "—";
    // 2021-06-01T08:00:00 reads better with a space.
    if (/^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d)?$/.test(time)) time = time.replace("T", " ");
    $("device-time").textContent = time;
    extras($("time-extras"), data, ["time", "epoch"]);
  },

  load(ip, generation) {
    return showReading(this, generation, "/api/time");
  },

  async set() {
    const generation = panel.generation;
    const now = new Date();
    const body = {
      epoch: Math.floor(now.getTime() / 1000),
      utc_offset_minutes: -now.getTimezoneOffset(),
      timezone: Intl.DateTimeFormat().resolvedOptions().timeZone || "",
    };
    this.feedback.clear();
    try {
      const reply = await panel.call(generation, "/api/time", "POST", body);
      if (reply) {
        this.show(objectOf(reply));
        this.feedback.info(() => t("panel.timeSet"));
      }
    } catch (error) {
      if (panel.current(generation)) this.feedback.error(() => api.describe(error, "device"));
    }
  },
};

const find = {
  init() {
    this.feedback = Feedback.at("find-feedback");
    $("find-device").addEventListener("click", () => this.run());
  },

  reset() {
    this.feedback.clear();
  },

  load() {},

  async run() {
    const generation = panel.generation;
    this.feedback.clear();
    try {
      const reply = await panel.call(generation, "/api/find", "POST", { seconds: FIND_SECONDS });
      if (!reply) return;
      const data = objectOf(reply);
      const seconds = data && Number.isFinite(data.seconds) ? data.seconds : FIND_SECONDS;
      this.feedback.info(() => t("panel.findStarted", { seconds }));
    } catch (error) {
      if (panel.current(generation)) this.feedback.error(() => api.describe(error, "device"));
    }
  },
};

// The configuration as fields: text, number and on/off values can be
// edited; nested values are shown read-only. Saving sends the changed
// fields only and shows what the device answered.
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
    this.feedback.clear();
  },

  async load(ip, generation) {
    try {
      const reply = await panel.call(generation, "/api/config");
      if (!reply) return;
      this.values = objectOf(reply);
      this.fields();
      if (!this.values) this.feedback.info(() => t("config.empty"));
    } catch (error) {
      if (panel.current(generation)) this.feedback.error(() => api.describe(error, "device"));
    }
  },

  fields() {
    const rows = Object.entries(this.values || {}).map(([key, value], index) => {
      const id = `config-field-${index}`;
      let input;
      if (typeof value === "boolean") {
        input = el("input", { id, type: "checkbox", dataset: { key, kind: "boolean" } });
        input.checked = value;
      } else if (typeof value === "number") {
        input = el("input", { id, type: "number", step: "any", dataset: { key, kind: "number" } });
        input.value = String(value);
      } else if (typeof value === "string") {
        input = el("input", { id, type: "text", autocomplete: "off", dataset: { key, kind: "text" } });
        input.value = value;
      } else {
        input = el("output", { id, class: "config-nested", dataset: { key, kind: "nested" } });
        input.textContent = shown(value, 500);
      }
      const label = el("label", { for: id }, el("span", { class: "config-key", text: key }), input.tagName === "OUTPUT" ? el("span", { class: "muted", text: " " + t("config.nested") }) : null);
      return el("div", { class: "config-row" + (typeof value === "boolean" ? " config-check" : "") }, label, input);
    });
    $("config-fields").replaceChildren(...rows);
    panel.setEnabled(Boolean(panel.ip));
  },

  changes() {
    const changed = {};
    for (const input of $("config-fields").querySelectorAll("input[data-key]")) {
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
    const generation = panel.generation;
    const changed = this.changes();
    if (Object.keys(changed).length === 0) {
      this.feedback.info(() => t("config.nothing"));
      return;
    }
    this.feedback.clear();
    try {
      const reply = await panel.call(generation, "/api/config", "POST", changed);
      if (reply) this.answered(reply);
    } catch (error) {
      if (panel.current(generation)) this.feedback.error(() => api.describe(error, "device"));
    }
  },

  // Also used by the Wi-Fi section, which writes into the configuration.
  answered(reply, message = "panel.saved") {
    const data = objectOf(reply);
    $("config-answer").textContent = data ? JSON.stringify(data, null, 2) : shown(reply.text, 2000);
    $("config-answer-box").hidden = false;
    if (data) {
      this.values = data;
      this.fields();
      if (typeof data.name === "string" && data.name) store.setDeviceName(panel.deviceId, data.name);
    }
    this.feedback.info(() => t(message));
  },
};
