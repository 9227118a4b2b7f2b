// The device list's rules that need no page: the record of one device as
// the host keeps it, what an older installation's list and a browser-only
// list bring in, an imported file, filters and sorts, the seed address of a
// network search, and a queue that runs a few jobs at a time.

const ID_PATTERN = /^(?:KPTW4|RS-QVWT4)-[0-9A-F]{12}$/;
export const MAX_NAME = 80;
export const MAX_GROUP = 40;
export const MAX_GROUPS = 16;

// The host's rule for an address of the local network: four decimal parts
// without leading zeros, in 10/8, 172.16/12 or 192.168/16, never .0 or .255.
export function privateAddress(value) {
  if (typeof value !== "string") return "";
  const parts = value.split(".");
  if (parts.length !== 4 || !parts.every((part) => /^(?:0|[1-9]\d{0,2})$/.test(part) && Number(part) <= 255)) return "";
  const [a, b, , d] = parts.map(Number);
  const inPrivate = a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
  return inPrivate && d !== 0 && d !== 255 ? value : "";
}

// The seed of a network search: "" when it may be sent (an empty field
// searches this computer's network), else the message's key.
export function seedProblem(text) {
  const seed = String(text || "").trim();
  return !seed || privateAddress(seed) ? "" : "discovery.badSeed";
}

function cut(value, limit) {
  return typeof value === "string" ? [...value].slice(0, limit).join("") : "";
}

export function normalGroups(value) {
  const groups = [];
  for (const raw of Array.isArray(value) ? value : []) {
    const group = cut(typeof raw === "string" ? raw.trim() : "", MAX_GROUP);
    if (group && !groups.includes(group) && groups.length < MAX_GROUPS) groups.push(group);
  }
  return groups;
}

const whole = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);

// A stored, found or imported device, checked field by field as the host
// does; anything else is dropped. null for a record without a device ID.
export function record(raw) {
  if (!raw || typeof raw !== "object") return null;
  const id = typeof raw.device_id === "string" ? raw.device_id.toUpperCase() : "";
  if (!ID_PATTERN.test(id)) return null;
  return {
    device_id: id,
    local_ip: privateAddress(raw.local_ip),
    name: cut(raw.name, MAX_NAME),
    device_name: cut(raw.device_name, MAX_NAME),
    legacy_name: cut(raw.legacy_name, MAX_NAME),
    seen_at: whole(raw.seen_at),
    added: whole(raw.added),
    groups: normalGroups(raw.groups),
  };
}

// A row of an older installation's list ({device_id, local_ip, name}) met
// by a device: the fields to change, or null for none. Its name becomes the
// local name the first time it is met, so that the device's own name,
// learnt later, never takes its place.
export function legacyFields(device, row) {
  const legacy = cut(row && row.name, MAX_NAME);
  const address = privateAddress(row && row.local_ip);
  if (!device) return { local_ip: address, name: legacy, legacy_name: legacy };
  const fields = {};
  if (legacy && device.legacy_name !== legacy) {
    fields.legacy_name = legacy;
    if (!device.legacy_name && !device.name) fields.name = legacy;
  }
  // What this console saw itself is newer than an older installation's list.
  if (address && !device.local_ip) fields.local_ip = address;
  return Object.keys(fields).length ? fields : null;
}

// What an imported device brings to one already listed: its non-empty
// fields that differ, its groups added to the device's own. null: nothing.
export function importedFields(device, incoming) {
  if (!device) return { ...incoming };
  const fields = {};
  for (const key of ["local_ip", "name", "device_name", "legacy_name"]) if (incoming[key] && incoming[key] !== device[key]) fields[key] = incoming[key];
  if (incoming.seen_at > device.seen_at) fields.seen_at = incoming.seen_at;
  const groups = normalGroups([...device.groups, ...incoming.groups]);
  if (groups.length !== device.groups.length) fields.groups = groups;
  return Object.keys(fields).length ? fields : null;
}

// The devices of an exported file, or null when the text is not a device
// list (not JSON, no "devices" array, or not one device in it).
export function parseExport(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch (_) {
    return null;
  }
  if (!data || typeof data !== "object" || !Array.isArray(data.devices)) return null;
  const devices = data.devices.map(record).filter(Boolean);
  return devices.length || data.devices.length === 0 ? devices : null;
}

export function exportText(devices) {
  return JSON.stringify({ devices: devices.map(record) }, null, 2) + "\n";
}

// The fields of `device` that the host is told of when it is added.
export function entryFields(device) {
  const fields = record(device);
  delete fields.device_id;
  return fields;
}

// ------------------------------------------------------- filter and sort

// filter: { text, group ("" for all), state ("" for all, "online",
// "offline", "unknown") }; liveness(id) gives a device's state.
export function filterDevices(devices, { text = "", group = "", state = "" }, liveness, nameOf) {
  const words = text.trim().toLowerCase().split(/\s+/).filter(Boolean);
  return devices.filter((device) => {
    if (group && !device.groups.includes(group)) return false;
    if (state && liveness(device.device_id) !== state) return false;
    const haystack = [nameOf(device), device.name, device.device_name, device.legacy_name, device.device_id, device.local_ip, ...device.groups]
      .join(" ")
      .toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}

function addressValue(ip) {
  if (!ip) return Infinity;
  return ip.split(".").reduce((value, part) => value * 256 + Number(part), 0);
}

// by: "added" (the list's order), "name", "seen" (latest first) or "address".
export function sortDevices(devices, by, nameOf, locale) {
  const byAdded = (a, b) => a.added - b.added || (a.device_id < b.device_id ? -1 : 1);
  const compare = {
    added: byAdded,
    name: (a, b) => nameOf(a).localeCompare(nameOf(b), locale, { sensitivity: "base" }) || byAdded(a, b),
    seen: (a, b) => b.seen_at - a.seen_at || byAdded(a, b),
    address: (a, b) => addressValue(a.local_ip) - addressValue(b.local_ip) || byAdded(a, b),
  }[by];
  return [...devices].sort(compare || byAdded);
}

export function allGroups(devices, locale) {
  return [...new Set(devices.flatMap((device) => device.groups))].sort((a, b) => a.localeCompare(b, locale));
}

// ---------------------------------------------------------------- queue

// Runs job(item) over items with at most `atOnce` under way; resolves when
// all are done. A job that throws does not stop the others.
export async function runQueue(items, job, atOnce) {
  const waiting = [...items];
  const worker = async () => {
    for (let item = waiting.shift(); item !== undefined; item = waiting.shift()) {
      try {
        await job(item);
      } catch (_) {
        // The job keeps its own result.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(atOnce, waiting.length) }, worker));
}
