// Device fields in words: a label for every field the console knows, its
// value in the page's language, and anything else marked as the device's
// own words, so no raw key such as display_on reaches the page unexplained.

import { formatOffset } from "./clock.js";
import { el, shown } from "./dom.js";
import { t } from "./i18n.js";

// Fields whose label is "field.<key>" in the i18n table. Keys from the
// status text ("Device ID") are matched in their snake_case form.
const KNOWN = new Set([
  "api",
  "device_id",
  "model",
  "firmware",
  "name",
  "brightness",
  "display_on",
  "on",
  "rotation",
  "sleeping",
  "images",
  "time",
  "epoch",
  "timezone",
  "utc_offset_minutes",
  "ntp",
  "uptime_s",
  "slideshow",
  "orientation",
  "wifi",
  "ssid",
  "configured",
  "blinking",
  "seconds",
  "seconds_left",
  "busy",
  "received",
  "uploads",
  "used_bytes",
  "capacity_bytes",
  "max_upload_bytes",
  "screen",
  "features",
  "ok",
]);
// Texts a device sends that the console can say in the page's language.
const KNOWN_TEXTS = { landscape: "value.landscape", portrait: "value.portrait" };

export function fieldKey(key) {
  return String(key)
    .trim()
    .toLowerCase()
    .replace(/[\s-]+/g, "_");
}

export function isKnownField(key) {
  return KNOWN.has(fieldKey(key));
}

// The device's own words, shown as they came and marked so.
export function deviceWords(text) {
  return el("span", { class: "device-words", title: t("panel.deviceWords"), text });
}

export function fieldLabel(key) {
  const name = fieldKey(key);
  return KNOWN.has(name) ? t("field." + name) : deviceWords(String(key));
}

function duration(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const parts = [];
  const days = Math.floor(whole / 86400);
  const hours = Math.floor((whole % 86400) / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (days) parts.push(t("unit.days", { n: days }));
  if (hours) parts.push(t("unit.hours", { n: hours }));
  if (minutes && !days) parts.push(t("unit.minutes", { n: minutes }));
  if (!days && !hours) parts.push(t("unit.seconds", { n: whole % 60 }));
  return parts.join(" ");
}

export function readableTime(value) {
  // 2021-06-01T08:00:00 reads better with a space.
  return /^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d)?$/.test(value) ? value.replace("T", " ") : value;
}

// A value as a text or a node, in words where the field is known.
export function fieldValue(key, value) {
  const name = fieldKey(key);
  if (typeof value === "boolean") {
    if (name === "display_on" || name === "on") return t(value ? "panel.on" : "panel.off");
    return t(value ? "value.yes" : "value.no");
  }
  if (typeof value === "number" && Number.isFinite(value)) {
    if (name === "uptime_s") return duration(value);
    if (name === "brightness") return `${value} %`;
    if (name === "rotation") return `${value}°`;
    if (name === "slideshow") return t("unit.secondsPerImage", { n: value });
    if (name === "utc_offset_minutes") return formatOffset(value);
  }
  if (typeof value === "string") {
    if (KNOWN_TEXTS[value]) return t(KNOWN_TEXTS[value]);
    if (name === "time") return readableTime(value);
    // Identities and versions are not words of any language.
    if (["device_id", "model", "firmware", "name", "ssid", "timezone"].includes(name)) return value;
    return deviceWords(shown(value));
  }
  if (name === "wifi" && value && typeof value === "object" && !Array.isArray(value)) return wifiWords(value);
  if (name === "screen" && value && Number.isFinite(value.width) && Number.isFinite(value.height)) return `${value.width} × ${value.height}`;
  if (name === "features" && Array.isArray(value) && value.every((item) => typeof item === "string")) return shown(value.join(", "));
  return shown(value);
}

// The device's Wi-Fi setting in a sentence: the password never comes back,
// only whether one network is stored and its name.
export function wifiWords(wifi) {
  const ssid = typeof wifi.ssid === "string" ? wifi.ssid : "";
  if (wifi.configured === false || (!ssid && wifi.configured !== true)) return t("value.wifiNone");
  return ssid ? t("value.wifiSet", { ssid }) : t("value.wifiSetNoName");
}

// A <div><dt/><dd/></div> row.
export function fieldRow(key, value) {
  return el("div", {}, el("dt", {}, fieldLabel(key)), el("dd", {}, fieldValue(key, value)));
}

// Rows for the fields of an object that a section does not use itself, so
// nothing a device says is hidden.
export function extras(container, object, known) {
  container.replaceChildren();
  if (!object || typeof object !== "object" || Array.isArray(object)) return;
  const rows = Object.entries(object).filter(([key]) => !known.includes(key));
  if (rows.length === 0) return;
  container.append(
    el(
      "dl",
      { class: "extras", "aria-label": t("panel.other") },
      rows.map(([key, value]) => fieldRow(key, value)),
    ),
  );
}
