// The one device list: the legacy devices the host imported, the devices
// found by discovery and those remembered from earlier visits, merged by
// device ID (the newest address wins) and kept in local storage.

import * as api from "./api.js";
import { $, el } from "./dom.js";
import { i18n, t } from "./i18n.js";

const STORE_KEY = "tavixConsoleDevices";
const ID_PATTERN = /^(?:KPTW4|RS-QVWT4)-[0-9A-F]{12}$/;
const IP_PATTERN = /^\d{1,3}(?:\.\d{1,3}){3}$/;
const MAX_NAME = 80;
const NAME_LOOKUPS_AT_ONCE = 4;

function text(value, limit = MAX_NAME) {
  return typeof value === "string" ? value.slice(0, limit) : "";
}

function address(value) {
  return typeof value === "string" && IP_PATTERN.test(value) ? value : "";
}

// A record: device_id, local_ip, name (given here), device_name (the device's
// own), legacy_name (from an older installation), seen_at (ms, 0: never
// found by this console). `found` marks devices found since the page opened
// and is not stored.
function record(raw) {
  if (!raw || typeof raw !== "object") return null;
  const id = typeof raw.device_id === "string" ? raw.device_id.toUpperCase() : "";
  if (!ID_PATTERN.test(id)) return null;
  return {
    device_id: id,
    local_ip: address(raw.local_ip),
    name: text(raw.name),
    device_name: text(raw.device_name),
    legacy_name: text(raw.legacy_name),
    seen_at: Number.isFinite(raw.seen_at) ? raw.seen_at : 0,
    found: false,
  };
}

export const store = {
  devices: [],
  forgotten: [], // legacy IDs the user removed; found again, they come back
  selectedId: "",
  listeners: [],

  load(legacy) {
    let saved = {};
    try {
      saved = JSON.parse(window.localStorage.getItem(STORE_KEY) || "{}") || {};
    } catch (_) {
      saved = {};
    }
    this.devices = (Array.isArray(saved.devices) ? saved.devices : []).map(record).filter(Boolean);
    this.forgotten = (Array.isArray(saved.forgotten) ? saved.forgotten : []).filter((id) => typeof id === "string");
    for (const row of Array.isArray(legacy) ? legacy : []) {
      const legacyRecord = record({ device_id: row && row.device_id, local_ip: row && row.local_ip });
      if (!legacyRecord || this.forgotten.includes(legacyRecord.device_id)) continue;
      const name = text(row.name);
      const known = this.get(legacyRecord.device_id);
      if (known) {
        // What this console saw itself is newer than an older installation's list.
        known.legacy_name = name;
        if (!known.local_ip) known.local_ip = legacyRecord.local_ip;
      } else {
        this.devices.push({ ...legacyRecord, legacy_name: name });
      }
    }
    this.save();
  },

  save() {
    const devices = this.devices.map(({ found, ...kept }) => kept);
    try {
      window.localStorage.setItem(STORE_KEY, JSON.stringify({ devices, forgotten: this.forgotten }));
    } catch (_) {
      // Not remembered across starts then; the list still works on this page.
    }
    for (const listener of this.listeners) listener();
  },

  onChange(listener) {
    this.listeners.push(listener);
  },

  get(id) {
    return this.devices.find((device) => device.device_id === id) || null;
  },

  get selected() {
    return this.get(this.selectedId);
  },

  // Discovery results; answers a count of devices that were not listed yet.
  found(results) {
    let fresh = 0;
    const now = Date.now();
    for (const raw of Array.isArray(results) ? results : []) {
      const found = record(raw);
      if (!found || !found.local_ip) continue;
      this.forgotten = this.forgotten.filter((id) => id !== found.device_id);
      const known = this.get(found.device_id);
      if (known) {
        known.local_ip = found.local_ip;
        known.seen_at = now;
        known.found = true;
      } else {
        fresh += 1;
        this.devices.push({ ...found, seen_at: now, found: true });
      }
    }
    this.save();
    return fresh;
  },

  rename(id, name) {
    const device = this.get(id);
    if (!device) return;
    device.name = text(name.trim());
    this.save();
  },

  setDeviceName(id, name) {
    const device = this.get(id);
    if (!device || typeof name !== "string" || device.device_name === text(name)) return;
    device.device_name = text(name);
    this.save();
  },

  forget(id) {
    const device = this.get(id);
    if (!device) return;
    this.devices = this.devices.filter((item) => item !== device);
    if (device.legacy_name && !this.forgotten.includes(id)) this.forgotten.push(id);
    if (this.selectedId === id) this.selectedId = "";
    this.save();
  },

  select(id) {
    this.selectedId = id;
    this.save();
  },
};

export function displayName(device) {
  return device.name || device.device_name || device.legacy_name || device.device_id;
}

// The devices' own names, asked after a discovery; a few at a time so a big
// list does not flood the host with relays.
export async function lookUpNames(devices) {
  const queue = devices.filter((device) => device.local_ip);
  const worker = async () => {
    for (let device = queue.shift(); device; device = queue.shift()) {
      try {
        const { data } = await api.device(device.local_ip, "/api/v3");
        if (data && typeof data.name === "string" && data.name) store.setDeviceName(device.device_id, data.name);
      } catch (_) {
        // Older firmware without /api/v3: the list shows the ID instead.
      }
    }
  };
  await Promise.all(Array.from({ length: NAME_LOOKUPS_AT_ONCE }, worker));
}

// ------------------------------------------------------------ the list

export const deviceList = {
  editing: "",

  init() {
    store.onChange(() => this.render());
    i18n.onChange(() => this.render());
    this.render();
  },

  render() {
    const list = $("device-list");
    const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.focusKey : "";
    list.replaceChildren(...store.devices.map((device) => this.item(device)));
    $("device-empty").hidden = store.devices.length > 0;
    if (focused) {
      const again = list.querySelector(`[data-focus-key="${CSS.escape(focused)}"]`);
      if (again) again.focus();
    }
  },

  item(device) {
    const id = device.device_id;
    const selected = id === store.selectedId;
    const badges = [];
    if (device.found) badges.push(el("span", { class: "badge badge-ok", text: t("devices.foundNow") }));
    else if (device.legacy_name && !device.seen_at) badges.push(el("span", { class: "badge", text: t("devices.legacy") }));
    if (!device.local_ip) badges.push(el("span", { class: "badge badge-warn", text: t("devices.noAddress") }));
    const select = el(
      "button",
      {
        type: "button",
        class: "device-select",
        "aria-current": selected ? "true" : "false",
        dataset: { focusKey: "select:" + id, deviceId: id },
        onclick: () => {
          store.select(id);
          // Stacked on a narrow screen, the panel is out of sight below the list.
          if (window.matchMedia("(max-width: 900px)").matches) $("panel").scrollIntoView({ block: "start" });
        },
      },
      el("span", { class: "device-name", text: displayName(device) }),
      el("span", { class: "device-meta", text: device.local_ip ? `${id} · ${device.local_ip}` : id }),
      badges.length ? el("span", { class: "badges" }, badges) : null,
    );
    const actions = el(
      "div",
      { class: "device-actions" },
      el("button", {
        type: "button",
        class: "link-button",
        text: t("devices.rename"),
        "aria-label": `${t("devices.rename")}: ${displayName(device)}`,
        dataset: { focusKey: "rename:" + id, action: "rename" },
        onclick: () => {
          this.editing = id;
          this.render();
          const input = $("rename-input");
          if (input) {
            input.focus();
            input.select();
          }
        },
      }),
      el("button", {
        type: "button",
        class: "link-button danger-link",
        text: t("devices.forget"),
        "aria-label": `${t("devices.forget")}: ${displayName(device)}`,
        dataset: { action: "forget" },
        onclick: () => store.forget(id),
      }),
    );
    const item = el("li", { class: "device-item" + (selected ? " selected" : ""), dataset: { deviceId: id } }, select, actions);
    if (this.editing === id) item.append(this.renameForm(device));
    return item;
  },

  renameForm(device) {
    const input = el("input", { id: "rename-input", type: "text", maxlength: String(MAX_NAME), autocomplete: "off" });
    input.value = device.name || displayName(device);
    const done = () => {
      this.editing = "";
      this.render();
    };
    const form = el(
      "form",
      {
        class: "rename-form",
        onsubmit: (event) => {
          event.preventDefault();
          this.editing = "";
          store.rename(device.device_id, input.value);
        },
        onkeydown: (event) => {
          if (event.key === "Escape") done();
        },
      },
      el("label", { for: "rename-input", text: t("devices.nameLabel") }),
      el("div", { class: "row" }, input, el("button", { type: "submit", class: "button primary", text: t("devices.save") }), el("button", { type: "button", class: "button", text: t("devices.cancel"), onclick: done })),
    );
    return form;
  },
};
