// The page's one store: the device list, local names, the selection, the
// language and each device's liveness. Views read from here and subscribe;
// only this file touches the browser's storage.
//
// The host keeps the list (host-list.js); the browser's copy is its cache,
// drawn at once when the page opens and replaced by the host's list as soon
// as that is read. A browser that had a list of its own before the host
// kept one hands it over whole the first time. Each change goes to the
// host as a write of that device's changed fields only.
//
// Every device sits under a key of its own and every change rewrites only
// the fields it changed, read back from storage first, so two tabs that
// change different devices, or different fields of one device, never
// overwrite each other. The `storage` event brings the other tabs' changes
// in. An empty or unreadable storage (a new origin, a locked-down browser)
// just means an empty list and the defaults.

import { hostList, ListConflict } from "./host-list.js";
import { MAX_NAME, entryFields, legacyFields, normalGroups, record } from "./list.js";

const DEVICE_PREFIX = "tavixDevice:";
const FORGOTTEN_PREFIX = "tavixForgotten:";
const SELECTED_KEY = "tavixSelected";
const LOCALE_KEY = "tavixLocale";
const SEARCH_KEY = "tavixSearch";
// The single list of earlier versions of this console.
const OLD_LIST_KEY = "tavixConsoleDevices";

export { MAX_NAME, record };
// "Last seen" needs no finer grain; fewer writes mean fewer storage events.
const SEEN_WRITE_MS = 30 * 1000;
// A whole-list write that meets another page's write reads and tries again.
const SYNC_TRIES = 3;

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

  // Host sync state: the older installation's rows (given once per page),
  // and whether the host's list was read since the page opened.
  legacy: [],
  synced: false,
  syncing: null,
  listProblem: null, // { change, error } of the last change the host refused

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
    this.legacy = Array.isArray(legacy) ? legacy : [];
    const selected = read(SELECTED_KEY) || "";
    this.selectedId = this.get(selected) ? selected : "";
    this.language = read(LOCALE_KEY) || "";
    this.search = this.otherSearch(parse(read(SEARCH_KEY)));
    window.addEventListener("storage", (event) => this.fromOtherTab(event));
    hostList.start();
    hostList.saved = (change, device) => this.saved(change, device);
    hostList.refused = (change, error) => {
      this.listProblem = { change, error };
      this.notify();
    };
    this.notify();
  },

  // Earlier versions kept the whole list under one key.
  migrate() {
    const old = parse(read(OLD_LIST_KEY));
    if (!old) return;
    for (const raw of Array.isArray(old.devices) ? old.devices : []) {
      const device = record(raw);
      if (device && read(DEVICE_PREFIX + device.device_id) === null) write(DEVICE_PREFIX + device.device_id, JSON.stringify(device));
    }
    for (const id of Array.isArray(old.forgotten) ? old.forgotten : []) if (typeof id === "string") write(FORGOTTEN_PREFIX + id, "1");
    write(OLD_LIST_KEY, null);
  },

  // Reads the host's list and makes it this page's (again after the host
  // was started anew). One at a time; resolves to whether it was read.
  sync() {
    if (!this.syncing) {
      this.syncing = this.syncWithHost().finally(() => {
        this.syncing = null;
        this.notify();
      });
      this.notify();
    }
    return this.syncing;
  },

  async syncWithHost() {
    let host;
    for (let attempt = 0; ; attempt += 1) {
      try {
        host = await hostList.read();
        if (host.version === 0 && !this.synced && (this.devices.length || this.forgotten.size)) {
          // First use: this browser's list becomes the host's.
          host = await hostList.replace(0, this.devices, [...this.forgotten]);
        }
        break;
      } catch (error) {
        if (!(error instanceof ListConflict) || attempt + 1 >= SYNC_TRIES) {
          // No list from the host: the cache stands; the names of an
          // older installation still come in (and go to the host later).
          if (!this.synced) this.takeLegacy();
          return false;
        }
      }
    }
    const forgotten = new Set(host.forgotten);
    const devices = host.devices.map((device) => ({ ...device, ...hostList.pendingFields(device.device_id) }));
    // Devices this browser knows and the host neither has nor was told to
    // forget (added while it was away, or by a list of the browser's own)
    // go over one by one.
    for (const device of this.devices) {
      if (forgotten.has(device.device_id) || devices.some((item) => item.device_id === device.device_id)) continue;
      if (!hostList.outbox.some((change) => change.device_id === device.device_id))
        hostList.queue({ device_id: device.device_id, fields: entryFields(device) });
      devices.push(device);
    }
    for (const key of keys()) {
      if (key.startsWith(DEVICE_PREFIX) && !devices.some((device) => DEVICE_PREFIX + device.device_id === key)) write(key, null);
      if (key.startsWith(FORGOTTEN_PREFIX) && !forgotten.has(key.slice(FORGOTTEN_PREFIX.length))) write(key, null);
    }
    for (const device of devices) write(DEVICE_PREFIX + device.device_id, JSON.stringify(device));
    for (const id of forgotten) write(FORGOTTEN_PREFIX + id, "1");
    this.devices = devices;
    this.forgotten = forgotten;
    this.sort();
    if (!this.get(this.selectedId)) this.selectedId = "";
    if (!this.synced) this.takeLegacy();
    this.synced = true;
    this.notify();
    return true;
  },

  // The list of an older installation, once per page: its names become the
  // local names of devices met for the first time.
  takeLegacy() {
    for (const row of this.legacy) {
      const imported = record({ device_id: row && row.device_id });
      if (!imported || this.forgotten.has(imported.device_id)) continue;
      const known = this.get(imported.device_id);
      const fields = legacyFields(known, row);
      if (!fields) continue;
      if (known) this.update(known.device_id, fields, false);
      else this.add({ ...imported, ...fields }, false);
    }
    this.legacy = [];
    this.notify();
  },

  // The host took a change: its record (as it normalised it) is the
  // device's, under whatever this page changed since.
  saved(change, device) {
    const known = device && this.get(device.device_id);
    if (!known) return;
    Object.assign(known, device, hostList.pendingFields(device.device_id));
    write(DEVICE_PREFIX + known.device_id, JSON.stringify(known));
    this.notify();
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

  // All groups named on any device.
  get groups() {
    return [...new Set(this.devices.flatMap((device) => device.groups))];
  },

  // ------------------------------------------------------------ changes

  add(device, notify = true) {
    // Strictly increasing, so devices added in one go keep their order.
    this.lastAdded = Math.max(Date.now(), this.lastAdded + 1);
    const added = { ...record(device), added: this.lastAdded };
    this.devices.push(added);
    write(DEVICE_PREFIX + added.device_id, JSON.stringify(added));
    this.forgotten.delete(added.device_id);
    write(FORGOTTEN_PREFIX + added.device_id, null);
    hostList.queue({ device_id: added.device_id, fields: entryFields(added) });
    if (notify) this.notify();
    return added;
  },

  // Writes only `fields` over what storage holds now, which may be newer
  // than this page's copy, and sends only them to the host.
  update(id, fields, notify = true) {
    const device = this.get(id);
    if (!device) return;
    const stored = record(parse(read(DEVICE_PREFIX + id)));
    Object.assign(device, stored || {}, fields);
    write(DEVICE_PREFIX + id, JSON.stringify(device));
    hostList.queue({ device_id: id, fields });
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

  // Devices of an exported list: new ones join, known ones take the
  // file's names and groups. Answers how many devices changed.
  importDevices(devices, fieldsFor) {
    let changed = 0;
    for (const incoming of devices) {
      const known = this.get(incoming.device_id);
      const fields = fieldsFor(known, incoming);
      if (!fields) continue;
      changed += 1;
      if (known) this.update(known.device_id, fields, false);
      else this.add(incoming, false);
    }
    this.notify();
    return changed;
  },

  rename(id, name) {
    this.update(id, { name: [...name.trim()].slice(0, MAX_NAME).join("") });
  },

  setDeviceName(id, name) {
    const device = this.get(id);
    const own = typeof name === "string" ? [...name].slice(0, MAX_NAME).join("") : "";
    if (!device || !own || device.device_name === own) return;
    this.update(id, { device_name: own });
  },

  setGroups(id, groups) {
    this.update(id, { groups: normalGroups(groups) });
  },

  forget(id) {
    const device = this.get(id);
    if (!device) return;
    this.devices = this.devices.filter((item) => item !== device);
    this.chosen.delete(id);
    write(DEVICE_PREFIX + id, null);
    this.forgotten.add(id);
    write(FORGOTTEN_PREFIX + id, "1");
    hostList.queue({ device_id: id, forget: true });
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
