// The page's one store: the device list, local names, the selection, the
// language and each device's liveness. Views read from here and subscribe;
// only this file touches the browser's storage.
//
// Every device sits under a key of its own and every change rewrites only
// the fields it changed, read back from storage first, so two tabs that
// change different devices, or different fields of one device, never
// overwrite each other. The `storage` event brings the other tabs' changes
// in. An empty or unreadable storage (a new origin, a locked-down browser)
// just means an empty list and the defaults.

const DEVICE_PREFIX = "tavixDevice:";
const FORGOTTEN_PREFIX = "tavixForgotten:";
const SELECTED_KEY = "tavixSelected";
const LOCALE_KEY = "tavixLocale";
const SEARCH_KEY = "tavixSearch";
// The single list of earlier versions of this console.
const OLD_LIST_KEY = "tavixConsoleDevices";

const ID_PATTERN = /^(?:KPTW4|RS-QVWT4)-[0-9A-F]{12}$/;
const IP_PATTERN = /^\d{1,3}(?:\.\d{1,3}){3}$/;
export const MAX_NAME = 80;
// "Last seen" needs no finer grain; fewer writes mean fewer storage events.
const SEEN_WRITE_MS = 30 * 1000;

function storage() {
  try {
    return window.localStorage;
  } catch (_) {
    return null;
  }
}

function read(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch (_) {
    return null;
  }
}

function write(key, value) {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, value);
  } catch (_) {
    // Full or refused: kept on this page only.
  }
}

function keys() {
  const found = [];
  try {
    const area = storage();
    for (let index = 0; area && index < area.length; index += 1) found.push(area.key(index));
  } catch (_) {
    // Nothing readable: nothing stored.
  }
  return found;
}

function parse(text) {
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}

function text(value, limit = MAX_NAME) {
  return typeof value === "string" ? value.slice(0, limit) : "";
}

// A stored or found device, checked field by field: device_id, local_ip,
// name (given here), device_name (the device's own), legacy_name (from an
// older installation), seen_at (ms of the last answer, 0: never), added
// (ms, the list's order). Anything else is dropped.
export function record(raw) {
  if (!raw || typeof raw !== "object") return null;
  const id = typeof raw.device_id === "string" ? raw.device_id.toUpperCase() : "";
  if (!ID_PATTERN.test(id)) return null;
  return {
    device_id: id,
    local_ip: typeof raw.local_ip === "string" && IP_PATTERN.test(raw.local_ip) ? raw.local_ip : "",
    name: text(raw.name),
    device_name: text(raw.device_name),
    legacy_name: text(raw.legacy_name),
    seen_at: Number.isFinite(raw.seen_at) ? raw.seen_at : 0,
    added: Number.isFinite(raw.added) ? raw.added : 0,
  };
}

// Tells this page's own search record from other tabs' (and from one this
// page left before a reload).
const TAB = Math.random().toString(36).slice(2);

export const store = {
  devices: [],
  forgotten: new Set(), // legacy IDs the user removed; found again, they come back
  selectedId: "",
  language: "",
  // In this page only: devices found by a search since it opened, and how
  // each device answered lately ("online", "offline"; absent: unknown).
  foundNow: new Set(),
  live: new Map(),
  // Devices ticked for a group action, in this page only.
  chosen: new Set(),
  // A search another tab runs: { until (ms), full }, or null.
  search: null,
  listeners: [],
  lastAdded: 0,

  load(legacy) {
    this.migrate();
    this.devices = [];
    this.forgotten = new Set();
    for (const key of keys()) {
      if (key.startsWith(DEVICE_PREFIX)) {
        const device = record(parse(read(key)));
        if (device) this.devices.push(device);
      } else if (key.startsWith(FORGOTTEN_PREFIX)) this.forgotten.add(key.slice(FORGOTTEN_PREFIX.length));
    }
    this.sort();
    for (const row of Array.isArray(legacy) ? legacy : []) {
      const imported = record({ device_id: row && row.device_id, local_ip: row && row.local_ip, legacy_name: row && row.name });
      if (!imported || this.forgotten.has(imported.device_id)) continue;
      const known = this.get(imported.device_id);
      // What this console saw itself is newer than an older installation's list.
      if (known) this.update(known.device_id, { legacy_name: imported.legacy_name, ...(known.local_ip ? {} : { local_ip: imported.local_ip }) }, false);
      else this.add(imported, false);
    }
    const selected = read(SELECTED_KEY) || "";
    this.selectedId = this.get(selected) ? selected : "";
    this.language = read(LOCALE_KEY) || "";
    this.search = this.otherSearch(parse(read(SEARCH_KEY)));
    window.addEventListener("storage", (event) => this.fromOtherTab(event));
    this.notify();
  },

  // Earlier versions kept the whole list under one key.
  migrate() {
    const old = parse(read(OLD_LIST_KEY));
    if (!old) return;
    for (const raw of Array.isArray(old.devices) ? old.devices : []) {
      const device = record(raw);
      if (device && read(DEVICE_PREFIX + device.device_id) === null) this.add(device, false);
    }
    for (const id of Array.isArray(old.forgotten) ? old.forgotten : []) if (typeof id === "string") write(FORGOTTEN_PREFIX + id, "1");
    write(OLD_LIST_KEY, null);
  },

  subscribe(listener) {
    this.listeners.push(listener);
  },

  notify() {
    for (const listener of this.listeners) listener();
  },

  sort() {
    this.devices.sort((a, b) => a.added - b.added || (a.device_id < b.device_id ? -1 : 1));
    this.lastAdded = Math.max(this.lastAdded, ...this.devices.map((device) => device.added));
  },

  get(id) {
    return this.devices.find((device) => device.device_id === id) || null;
  },

  get selected() {
    return this.get(this.selectedId);
  },

  // ------------------------------------------------------------ changes

  add(device, notify = true) {
    // Strictly increasing, so devices added in one go keep their order.
    this.lastAdded = Math.max(Date.now(), this.lastAdded + 1);
    const added = { ...device, added: this.lastAdded };
    this.devices.push(added);
    write(DEVICE_PREFIX + added.device_id, JSON.stringify(added));
    if (notify) this.notify();
    return added;
  },

  // Writes only `fields` over what storage holds now, which may be newer
  // than this page's copy.
  update(id, fields, notify = true) {
    const device = this.get(id);
    if (!device) return;
    const stored = record(parse(read(DEVICE_PREFIX + id)));
    Object.assign(device, stored || {}, fields);
    write(DEVICE_PREFIX + id, JSON.stringify(device));
    if (notify) this.notify();
  },

  // Discovery results; answers a count of devices that were not listed yet.
  // The "found just now" mark goes from every device this search missed.
  found(results) {
    let fresh = 0;
    const now = Date.now();
    this.foundNow.clear();
    for (const raw of Array.isArray(results) ? results : []) {
      const found = record(raw);
      if (!found || !found.local_ip) continue;
      if (this.forgotten.delete(found.device_id)) write(FORGOTTEN_PREFIX + found.device_id, null);
      this.foundNow.add(found.device_id);
      if (this.get(found.device_id)) this.update(found.device_id, { local_ip: found.local_ip, seen_at: now }, false);
      else {
        fresh += 1;
        this.add({ ...found, seen_at: now }, false);
      }
    }
    this.notify();
    return fresh;
  },

  rename(id, name) {
    this.update(id, { name: text(name.trim()) });
  },

  setDeviceName(id, name) {
    const device = this.get(id);
    if (!device || typeof name !== "string" || device.device_name === text(name)) return;
    this.update(id, { device_name: text(name) });
  },

  forget(id) {
    const device = this.get(id);
    if (!device) return;
    this.devices = this.devices.filter((item) => item !== device);
    this.chosen.delete(id);
    write(DEVICE_PREFIX + id, null);
    if (device.legacy_name) {
      this.forgotten.add(id);
      write(FORGOTTEN_PREFIX + id, "1");
    }
    if (this.selectedId === id) this.select("");
    this.notify();
  },

  choose(id, chosen) {
    if (chosen) this.chosen.add(id);
    else this.chosen.delete(id);
    this.notify();
  },

  // This tab's selection; the last one made in any tab opens after a reload.
  select(id) {
    this.selectedId = id;
    write(SELECTED_KEY, id || null);
    this.notify();
  },

  setLanguage(locale) {
    this.language = locale;
    write(LOCALE_KEY, locale);
    this.notify();
  },

  // ----------------------------------------------------------- liveness

  liveness(id) {
    return this.live.get(id) || "unknown";
  },

  // The device answered (whatever it said).
  answered(id) {
    const device = this.get(id);
    if (!device) return;
    const now = Date.now();
    const changed = this.live.get(id) !== "online";
    this.live.set(id, "online");
    if (now - device.seen_at > SEEN_WRITE_MS) this.update(id, { seen_at: now }, false);
    if (changed) this.notify();
  },

  // The device did not answer at all.
  unreachable(id) {
    if (!this.get(id) || this.live.get(id) === "offline") return;
    this.live.set(id, "offline");
    this.notify();
  },

  // ------------------------------------------------------------ searches

  // Kept in storage while it runs, so other tabs (and this one after a
  // reload) show it as running instead of starting one the host refuses.
  searchStarted(full, expectedMs) {
    write(SEARCH_KEY, JSON.stringify({ tab: TAB, full, until: Date.now() + expectedMs }));
  },

  searchEnded() {
    const current = parse(read(SEARCH_KEY));
    if (current && current.tab === TAB) write(SEARCH_KEY, null);
  },

  otherSearch(value) {
    if (!value || value.tab === TAB || !Number.isFinite(value.until) || value.until <= Date.now()) return null;
    return { until: value.until, full: value.full === true };
  },

  // ---------------------------------------------------------- other tabs

  fromOtherTab(event) {
    const key = event.key;
    if (key === null) {
      // Another tab cleared the storage.
      this.devices = [];
      this.forgotten.clear();
      this.selectedId = "";
    } else if (key.startsWith(DEVICE_PREFIX)) {
      const id = key.slice(DEVICE_PREFIX.length);
      const device = record(parse(event.newValue));
      const known = this.get(id);
      if (!device) {
        this.devices = this.devices.filter((item) => item.device_id !== id);
        if (this.selectedId === id) this.selectedId = "";
      } else if (known) Object.assign(known, device);
      else {
        this.devices.push(device);
        this.sort();
      }
    } else if (key.startsWith(FORGOTTEN_PREFIX)) {
      const id = key.slice(FORGOTTEN_PREFIX.length);
      if (event.newValue === null) this.forgotten.delete(id);
      else this.forgotten.add(id);
    } else if (key === LOCALE_KEY) this.language = event.newValue || "";
    else if (key === SEARCH_KEY) this.search = this.otherSearch(parse(event.newValue));
    else return;
    this.notify();
  },
};
