// Every call to a device goes through here, so that each action gets the
// same pending state, time limits, Cancel and offline verdict, and every
// answer (or its absence) updates the device's liveness in the store.
//
// The host gives a device 4 s to answer a GET and 110 s for a POST. A busy
// display (storing an upload, on weak Wi-Fi) can miss the 4 s and still
// carry out every command, so a read that goes unanswered is not yet a
// verdict. The status probe then asks twice: a GET of /status, and at the
// same time a POST of /status without a body (it changes nothing) that has
// the longer limit, bounded here. Only when both go unanswered is the
// device offline; when only the POST answers, the device is slow: its
// current values cannot be read, its commands still work.

import * as api from "./api.js";
import { t } from "./i18n.js";
import { store } from "./store.js";

const STATUS_PATH = "/status";
// A command still unanswered after this gets the device probed: soon, so
// that a device that is gone is said to be gone within ten seconds.
const PROBE_AFTER_MS = 250;
// The probe's long try: a device that answers within this is slow, not gone.
// Above the 8 s of a display busy storing a picture, below the 10 s within
// which a person should hear that a device is gone.
export const LONG_PROBE_MS = 8500;

// Devices whose reads go unanswered while they still take commands. Kept
// here, beside the verdicts that set it; views subscribe.
export const slowness = {
  ids: new Set(),
  listeners: [],

  has(id) {
    return this.ids.has(id);
  },

  set(id, slow) {
    if (this.ids.has(id) === slow) return;
    if (slow) this.ids.add(id);
    else this.ids.delete(id);
    for (const listener of this.listeners) listener(id);
  },

  subscribe(listener) {
    this.listeners.push(listener);
  },
};

// Whether a call's outcome shows the device answering at all.
function answered(outcome) {
  return outcome.ok || api.fromDevice(outcome.error);
}

function attempt(promise) {
  return promise.then(
    (reply) => ({ ok: true, reply }),
    (error) => ({ ok: false, error }),
  );
}

// One probe per device at a time, however many calls ask: resolves to
// "online", "slow" or "offline" and puts that into the store.
const probes = new Map();

export function probe(device) {
  const id = device.device_id;
  if (!probes.has(id)) {
    const running = runProbe(device).then((verdict) => {
      probes.delete(id);
      if (verdict === "offline") {
        slowness.set(id, false);
        store.unreachable(id);
      } else {
        slowness.set(id, verdict === "slow");
        store.answered(id);
      }
      return verdict;
    });
    probes.set(id, running);
  }
  return probes.get(id);
}

async function runProbe(device) {
  const long = new AbortController();
  const timer = window.setTimeout(() => long.abort(), LONG_PROBE_MS);
  const quick = attempt(api.device(device.local_ip, STATUS_PATH, "GET"));
  const patient = attempt(api.device(device.local_ip, STATUS_PATH, "POST", undefined, long.signal));
  try {
    if (answered(await quick)) return "online";
    return answered(await patient) ? "slow" : "offline";
  } finally {
    window.clearTimeout(timer);
    long.abort();
  }
}

// A quick look whether the device answers its reads again: true when it
// did (and the store knows).
export async function answersReads(device) {
  const outcome = await attempt(api.device(device.local_ip, STATUS_PATH, "GET"));
  if (!answered(outcome)) return false;
  slowness.set(device.device_id, false);
  store.answered(device.device_id);
  return true;
}

// The light check of a device the page has not heard from: its status
// read, and the full probe only when that goes unanswered.
export async function checkStatus(device) {
  if (!(await answersReads(device))) await probe(device);
}

// One call; answers { done (the reply's promise), cancel() }. onVerdict
// hears "offline" (the probe went unanswered) or "busy" (the device is
// there, the call just takes long) while a command is still pending. A
// call that went unanswered rejects once the probe has spoken, with the
// verdict on the error (`error.verdict`). `signal` aborts it from outside
// (another device chosen).
export function callDevice(device, path, { method = "GET", json, signal, onVerdict = () => {} } = {}) {
  const id = device.device_id;
  const controller = new AbortController();
  if (signal) {
    if (signal.aborted) controller.abort();
    else signal.addEventListener("abort", () => controller.abort(), { once: true });
  }
  let settled = false;
  const done = api.device(device.local_ip, path, method, json, controller.signal).then(
    (reply) => {
      settled = true;
      // A command that gets through does not show that reads would.
      if (method === "GET") slowness.set(id, false);
      store.answered(id);
      return reply;
    },
    async (error) => {
      settled = true;
      if (api.unreachable(error)) error.verdict = await probe(device);
      else if (api.fromDevice(error)) store.answered(id);
      throw error;
    },
  );
  if (method !== "GET") {
    const timer = window.setTimeout(async () => {
      const verdict = await probe(device);
      if (!settled) onVerdict(verdict === "offline" ? "offline" : "busy");
    }, PROBE_AFTER_MS);
    const stop = () => window.clearTimeout(timer);
    done.then(stop, stop);
  }
  return { done, cancel: () => controller.abort() };
}

// A reading: the reply, or null when the answer came for a device that is
// no longer current (or the reading was aborted for that reason). Other
// failures are thrown as they came.
export async function readDevice(device, path, isCurrent = () => true, signal) {
  try {
    const reply = await callDevice(device, path, { signal }).done;
    return isCurrent() ? reply : null;
  } catch (error) {
    if (!isCurrent()) return null;
    throw error;
  }
}

// Pending actions that wait for a change of the store; one subscription
// serves them all, and each leaves when it settles.
const watchers = new Set();
let watching = false;

function watchStore(watcher) {
  if (!watching) {
    watching = true;
    store.subscribe(() => {
      for (const each of [...watchers]) each();
    });
  }
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

function setBusy(controls, busy, enable) {
  for (const control of controls) {
    if (busy) {
      control.disabled = true;
      control.setAttribute("aria-busy", "true");
    } else {
      control.removeAttribute("aria-busy");
      if (enable) control.disabled = false;
    }
  }
}

// An action bound to its controls and its feedback line: Sending… with
// Cancel at once, the controls disabled until the answer, `restore()` puts
// them back to the device's last value when the action failed or the
// device is gone, and a failure in words, with Retry only where sending the
// same again can help. `confirm(reply)` gives the confirmation's render
// function; `refused(error)` hears a value the device refused (the caller
// keeps the person's input then, instead of restoring). An action left
// hanging by a device that was found offline is dropped as soon as the
// device answers again, so its controls do not wait for the host's limit.
// Resolves to the reply, or null.
export async function deviceAction(options) {
  const { device, path, json, controls = [], feedback, restore = () => {}, refused, confirm, isCurrent = () => true } = options;
  setBusy(controls, true);
  // `call` is there by the time anyone can press Cancel.
  const cancel = [{ key: "call.cancel", run: () => call.cancel() }];
  feedback.pending(() => t("call.pending"), cancel);
  let wentOffline = false;
  let dropped = false;
  const call = callDevice(device, path, {
    method: "POST",
    json,
    onVerdict: (verdict) => {
      if (!isCurrent()) return;
      if (verdict === "offline") {
        wentOffline = true;
        restore();
        feedback.error(() => t("call.offline"), cancel);
      } else feedback.pending(() => t("call.busy"), cancel);
    },
  });
  const unsubscribe = watchStore(() => {
    if (wentOffline && !dropped && store.liveness(device.device_id) === "online") {
      dropped = true;
      call.cancel();
    }
  });
  try {
    const reply = await call.done;
    if (!isCurrent()) return null;
    if (confirm) feedback.confirm(confirm(reply));
    else feedback.clear();
    return reply;
  } catch (error) {
    if (!isCurrent()) return null;
    if (dropped) {
      // Said already; the device is back and the person can go on.
      feedback.clear();
      restore();
      return null;
    }
    if (error instanceof api.ApiError && error.kind === "cancelled") {
      restore();
      feedback.confirm(() => t("call.cancelled"));
      return null;
    }
    if (refused && api.fromDevice(error) && error.status === 400) refused(error);
    else restore();
    const again = api.retryable(error) ? [{ key: "call.retry", run: () => deviceAction(options) }] : [];
    feedback.error(() => api.describe(error, "device"), again);
    return null;
  } finally {
    unsubscribe();
    setBusy(controls, false, isCurrent());
  }
}
