// The limits a device puts on the values it takes (docs/device-api.md), so
// the page can say what is wrong before anything is sent, and give its
// inputs the same bounds (min, max, maxlength).

export const LIMITS = {
  brightness: { whole: true, min: 0, max: 100 },
  slideshow: { whole: true, min: 1, max: 3600 },
  seconds: { whole: true, min: 1, max: 120 },
  utc_offset_minutes: { whole: true, min: -720, max: 840 },
  name: { min: 1, max: 64 },
  ssid: { min: 0, max: 32 },
  timezone: { min: 0, max: 64 },
};

// What is wrong with `value` for the field `key`: null when nothing (or
// the field has no known limit), else { key, vars } of the sentence, the
// field's own name in vars.field.
export function checkValue(key, value) {
  const limit = LIMITS[key];
  if (!limit) return null;
  if (limit.whole) {
    const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
    if (typeof number !== "number" || !Number.isInteger(number) || number < limit.min || number > limit.max) {
      return { key: "err.dev.wholeNumber", vars: { field: key, low: limit.min, high: limit.max } };
    }
    return null;
  }
  const length = typeof value === "string" ? [...value].length : -1;
  if (length >= limit.min && length <= limit.max) return null;
  if (limit.min > 0) return { key: "limit.length", vars: { field: key, min: limit.min, max: limit.max } };
  return { key: "limit.maxLength", vars: { field: key, max: limit.max } };
}

// The HTML bounds of an input for the field `key`.
export function inputBounds(key) {
  const limit = LIMITS[key];
  if (!limit) return {};
  if (limit.whole) return { min: String(limit.min), max: String(limit.max), step: "1" };
  return { maxlength: String(limit.max), ...(limit.min > 0 ? { minlength: String(limit.min), required: true } : {}) };
}
