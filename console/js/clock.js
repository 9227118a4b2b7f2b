// What setting a device's clock sends, and the time zones it shows. Setting
// the time sends the moment only: the device keeps its own time zone and
// offset, which change only when the person chooses this computer's zone
// on purpose.

export function clockBody(now = new Date()) {
  return { epoch: Math.floor(now.getTime() / 1000) };
}

// This computer's zone: its name (empty where the browser knows none) and
// its offset from UTC at `now`, in minutes.
export function computerZone(now = new Date()) {
  let name = "";
  try {
    name = Intl.DateTimeFormat().resolvedOptions().timeZone || "";
  } catch (_) {
    // No zone names here: the offset still serves.
  }
  return { timezone: name, utc_offset_minutes: 0 - now.getTimezoneOffset() };
}

// The body that gives the device this computer's zone, without its time.
export function zoneBody(now = new Date()) {
  return computerZone(now);
}

// The zone a device reported, or null for a field it left out.
export function deviceZone(data) {
  if (!data || typeof data !== "object") return null;
  const timezone = typeof data.timezone === "string" ? data.timezone : "";
  const minutes = Number.isInteger(data.utc_offset_minutes) ? data.utc_offset_minutes : null;
  if (!timezone && minutes === null) return null;
  return { timezone, utc_offset_minutes: minutes };
}

// Whether choosing this computer's zone would change nothing.
export function sameZone(device, computer) {
  if (!device) return false;
  const sameName = !computer.timezone || !device.timezone || computer.timezone === device.timezone;
  return sameName && device.utc_offset_minutes === computer.utc_offset_minutes;
}

// "UTC+08:00", "UTC−03:30" (a true minus sign).
export function formatOffset(minutes) {
  const sign = minutes < 0 ? "\u2212" : "+";
  const size = Math.abs(minutes);
  return `UTC${sign}${String(Math.floor(size / 60)).padStart(2, "0")}:${String(size % 60).padStart(2, "0")}`;
}

// "Asia/Shanghai (UTC+08:00)", or whichever half is known.
export function zoneText(zone) {
  if (!zone) return "";
  const offset = Number.isInteger(zone.utc_offset_minutes) ? formatOffset(zone.utc_offset_minutes) : "";
  if (zone.timezone && offset) return `${zone.timezone} (${offset})`;
  return zone.timezone || offset;
}

// The device's wall clock `elapsed` ms after it reported `data`, as
// "2021-06-01 08:00:05"; "" when it sent no usable time.
export function wallClock(data, elapsed = 0) {
  if (!data || !Number.isFinite(data.epoch)) return "";
  const offset = Number.isFinite(data.utc_offset_minutes) ? data.utc_offset_minutes : 0;
  const moment = new Date((data.epoch + offset * 60) * 1000 + elapsed);
  if (Number.isNaN(moment.getTime())) return "";
  return moment.toISOString().slice(0, 19).replace("T", " ");
}
