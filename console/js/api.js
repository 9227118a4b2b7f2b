// The host's API as the page uses it. Every call goes through window.fetch,
// which the bootstrap script wraps to add the session token; the one
// XMLHttpRequest (uploads, for their progress) adds the token itself.

import { HOST_PREFIXES, HOST_TEXTS, TIMEOUT_TEXT } from "./host_texts.js";
import { formatBytes, formatLimit, i18n, t } from "./i18n.js";

export const TOKEN_HEADER = "X-Tavix-Local-Token";

// What the relay takes to a device and hands back from one, in bytes, as
// the host tells it (readLimits). Until its answer is there, or when it
// failed, the page holds to this default: below what any host of ours
// takes, so that nothing the host would refuse goes out.
export const FALLBACK_RELAY_BYTES = 1024 * 1024;
export const relayLimits = { request: FALLBACK_RELAY_BYTES, answer: FALLBACK_RELAY_BYTES };

export class ApiError extends Error {
  // kind: "network" (no answer), "http" (an error status), "local" (refused
  // by the page before sending; `key` and `vars` name the sentence),
  // "cancelled" (the person cancelled it).
  constructor({ kind, status = 0, text = "", key = "", vars = {}, data = null, token = "" }) {
    super(text || key || kind);
    this.kind = kind;
    this.status = status;
    this.text = text;
    this.key = key;
    this.vars = vars;
    // The error answer's JSON, for fields beside the text (retry_after).
    this.data = data;
    // The session token the call went out with: a refusal of an older
    // session's token says nothing of the one the page holds now.
    this.token = token;
  }
}

const listeners = { contact: [], failure: [] };

export function onContact(listener) {
  listeners.contact.push(listener);
}

export function onFailure(listener) {
  listeners.failure.push(listener);
}

function failed(error) {
  for (const listener of listeners.failure) listener(error);
  return error;
}

function parseBody(text, contentType) {
  const trimmed = text.trim();
  if (/json/i.test(contentType) || trimmed.startsWith("{") || trimmed.startsWith("[")) {
    try {
      return JSON.parse(trimmed);
    } catch (_) {
      return null;
    }
  }
  return null;
}

// One reply, from fetch or XMLHttpRequest: `data` is the parsed JSON (or
// null), `text` the body as text.
export function sessionToken() {
  return (window.TAVIX_LOCAL && window.TAVIX_LOCAL.token) || "";
}

function settle(status, contentType, text, token) {
  const data = parseBody(text, contentType);
  if (status >= 200 && status < 300) {
    for (const listener of listeners.contact) listener();
    return { status, data, text, contentType };
  }
  let message = "";
  if (data && typeof data === "object" && typeof data.error === "string") message = data.error;
  else if (!data && !/html/i.test(contentType)) message = text;
  throw failed(new ApiError({ kind: "http", status, text: message, data: data && typeof data === "object" ? data : null, token }));
}

export async function request(method, path, { json, body, contentType, headers = {}, signal } = {}) {
  const options = { method, headers: { ...headers }, cache: "no-store", signal };
  if (json !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(json);
  } else if (body !== undefined) {
    options.body = body;
    if (contentType) options.headers["Content-Type"] = contentType;
  }
  let reply;
  let text;
  // The bootstrap script's wrapper adds the token the page holds as the call leaves.
  const token = sessionToken();
  try {
    reply = await window.fetch(path, options);
    text = await reply.text();
  } catch (_) {
    // A cancelled call says nothing about the host.
    if (signal && signal.aborted) throw new ApiError({ kind: "cancelled" });
    throw failed(new ApiError({ kind: "network" }));
  }
  return settle(reply.status, reply.headers.get("Content-Type") || "", text, token);
}

export const get = (path) => request("GET", path);
export const post = (path, json) => request("POST", path, json === undefined ? {} : { json });

let limitsRead = Promise.resolve();

// Asks the host for its limits, once at start. A value that is no positive
// whole number leaves the default in place.
export function readLimits() {
  const usable = (value) => Number.isSafeInteger(value) && value > 0;
  limitsRead = get("/api/app/limits").then(
    ({ data }) => {
      if (!data || typeof data !== "object") return;
      if (usable(data.relay_request_bytes)) relayLimits.request = data.relay_request_bytes;
      if (usable(data.relay_answer_bytes)) relayLimits.answer = data.relay_answer_bytes;
    },
    // The connection pill and banner say why; the default stays.
    () => {},
  );
  return limitsRead;
}

// Settles once the host's limits are in (or their call failed), so that a
// check made after it uses the host's values.
export const limitsKnown = () => limitsRead;

export function devicePath(ip, path) {
  return "/api/local/device?" + new URLSearchParams({ ip, path }).toString();
}

// A device endpoint through the host's relay; `json` is sent as the body.
// Views call devices through device-call.js, which adds time limits and
// the offline verdict.
export function device(ip, path, method = "GET", json, signal) {
  return request(method, devicePath(ip, path), json === undefined ? { signal } : { json, signal });
}

// The relay's own answers for a device that did not answer at all.
export function unreachable(error) {
  return error instanceof ApiError && error.kind === "http" && (error.status === 502 || error.status === 504) && !hostKey(error.text);
}

// An error status that the device itself sent: it is there, whatever it
// thought of the request. The host's own refusals (its fixed texts, the
// session's 403) say nothing about the device.
export function fromDevice(error) {
  return error instanceof ApiError && error.kind === "http" && !unreachable(error) && error.status !== 403 && !hostKey(error.text);
}

// Whether the same call, sent again unchanged, may succeed: a device or
// host that did not answer, or failed for a moment. A refused value, a
// missing function, a file the page refused or a stale page stay as they
// are however often they are sent.
export function retryable(error) {
  if (!(error instanceof ApiError)) return false;
  if (error.kind === "network") return true;
  if (error.kind !== "http") return false;
  // A page of an earlier start has taken the new session by the time the
  // person reads this: sending again works.
  if (hostKey(error.text)) return ["err.internal", "err.stale"].includes(hostKey(error.text));
  return error.status === 502 || error.status === 503 || error.status === 504 || error.status === 500 || error.status === 429;
}

// Sends a file as the body of POST /upload, as `type` (what its first bytes
// say it is, not what its name says); onProgress gets 0..1 while the bytes
// go out.
export function uploadFile(ip, file, type, onProgress) {
  if (file.size > relayLimits.request) {
    const vars = { size: formatBytes(file.size), limit: formatLimit(relayLimits.request) };
    return Promise.reject(new ApiError({ kind: "local", key: "images.tooLarge", vars }));
  }
  const target = devicePath(ip, "/upload?" + new URLSearchParams({ name: file.name }).toString());
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", target);
    // Only fetch is wrapped by the bootstrap script.
    const token = sessionToken();
    xhr.setRequestHeader(TOKEN_HEADER, token);
    xhr.setRequestHeader("Content-Type", type);
    xhr.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    });
    xhr.addEventListener("load", () => {
      try {
        resolve(settle(xhr.status, xhr.getResponseHeader("Content-Type") || "", xhr.responseText, token));
      } catch (error) {
        reject(error);
      }
    });
    const broken = () => reject(failed(new ApiError({ kind: "network" })));
    xhr.addEventListener("error", broken);
    xhr.addEventListener("abort", broken);
    xhr.send(file);
  });
}

// ------------------------------------------------------ errors in words

// The host's refusals that name one of the relay's limits, and which.
const NAMED_LIMITS = { "err.tooLarge": "request", "err.answerTooLarge": "answer" };

function limitVars(key) {
  return key in NAMED_LIMITS ? { limit: formatLimit(relayLimits[NAMED_LIMITS[key]]) } : {};
}

function hostKey(text) {
  if (HOST_TEXTS[text]) return HOST_TEXTS[text];
  for (const [prefix, key] of HOST_PREFIXES) if (text.startsWith(prefix)) return key;
  return "";
}

// What devices say when they refuse a value (docs/device-api.md), in the
// page's language; `field` is named by its label.
const DEVICE_TEXTS = [
  [/^(\w+) must be a whole number from (-?\d+) to (-?\d+)$/, "err.dev.wholeNumber", ["field", "low", "high"]],
  [/^(\w+) must be true or false$/, "err.dev.trueFalse", ["field"]],
  [/^rotation must be 0, 90, 180 or 270$/, "err.dev.rotation", []],
  [/^orientation must be landscape or portrait$/, "err.dev.orientation", []],
  [/^name must be a text of 1 to 64 characters$/, "err.dev.name", []],
  [/^timezone must be a text of at most 64 characters$/, "err.dev.timezone", []],
  [/^epoch must be a number$/, "err.dev.epoch", []],
  [/^storage full$/, "err.dev.storageFull", []],
  [/^no such image$/, "err.dev.noImage", []],
  [/^empty upload$/, "err.dev.emptyUpload", []],
];

function deviceSentence(text) {
  for (const [pattern, key, names] of DEVICE_TEXTS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const vars = Object.fromEntries(names.map((name, index) => [name, match[index + 1]]));
    if (vars.field) vars.field = t("field." + vars.field) === "field." + vars.field ? vars.field : t("field." + vars.field);
    return t(key, vars);
  }
  return "";
}

// A device's or the cloud's own short sentence is worth showing; a page of
// HTML, a stack trace or a long dump is not.
function detailOf(text) {
  const value = String(text || "").trim();
  if (!value || value.length > 200 || /[\r\n<>]/.test(value)) return "";
  return value;
}

// One sentence in the page's language for a failed call. `context` says
// who was asked: "device" (through the relay), "cloud" (account and update
// routes) or "app" (the host itself).
export function describe(error, context = "app") {
  if (!(error instanceof ApiError)) return t("err.unexpected");
  if (error.kind === "local") return t(error.key, error.vars);
  if (error.kind === "network") return t("err.network");
  const { status, text } = error;
  if (status === 504 || text === TIMEOUT_TEXT) {
    return t(context === "device" ? "err.deviceTimeout" : context === "cloud" ? "err.cloudTimeout" : "err.timeout");
  }
  const known = hostKey(text);
  if (known) return t(known, limitVars(known));
  if (status === 403) return t("err.stale");
  let sentence;
  if (status === 502) sentence = t(context === "device" ? "err.deviceUnreachable" : "err.cloudUnreachable");
  else if (status === 500) sentence = t(context === "device" ? "err.deviceFailed" : "err.internal", { status });
  else if (status === 404) sentence = t(context === "device" ? "err.deviceNoFunction" : "err.unknownEndpoint");
  else if (status === 409) sentence = t("err.conflict");
  else if (status === 400) sentence = t(context === "device" ? "err.deviceRefused" : "err.badRequest");
  else if (status >= 500 && context === "device") sentence = t("err.deviceFailed", { status });
  else sentence = t("err.status", { status });
  // The host's own texts for unreachable peers and failures are technical;
  // what a device or the cloud said about its refusal is worth showing.
  const detail = status === 502 && context === "device" ? "" : status === 500 ? "" : detailOf(text);
  if (!detail) return sentence;
  // Said in the page's language where the console knows the sentence;
  // otherwise shown as it came, marked as the device's or cloud's words.
  const understood = context === "device" ? deviceSentence(detail) : "";
  const more = understood || t(context === "app" ? "err.detail" : `err.ownWords.${context}`, { detail });
  // Chinese sentences follow each other without a space.
  return i18n.locale === "zh-CN" ? sentence + more : `${sentence} ${more}`;
}
