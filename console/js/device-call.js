// Every call to a device goes through here, so that each action gets the
// same pending state, time limits, Cancel and offline verdict, and every
// answer (or its absence) updates the device's liveness in the store.
//
// The host waits up to 110 s for a device's answer to a POST but only 4 s
// for a GET. So when an action is still pending after a few seconds, the
// device's status is asked with a GET: no answer there either means the
// device is gone, and the person is told so well before the POST's limit.

import * as api from "./api.js";
import { t } from "./i18n.js";
import { store } from "./store.js";

const SLOW_MS = 3000;
const STATUS_PATH = "/status";

function noted(id, error) {
  if (api.unreachable(error)) store.unreachable(id);
  // Any other status came from the device (the session's own 403 aside).
  else if (error instanceof api.ApiError && error.kind === "http" && error.status !== 403) store.answered(id);
}

// One status check per device at a time, however many calls ask: resolves
// to whether the device answered it.
const checks = new Map();

function checkStatus(device) {
  const id = device.device_id;
  if (!checks.has(id)) {
    const check = api.device(device.local_ip, STATUS_PATH).then(
      () => {
        store.answered(id);
        return true;
      },
      (error) => {
        noted(id, error);
        return !api.unreachable(error);
      },
    );
    checks.set(id, check);
    check.then(() => checks.delete(id));
  }
  return checks.get(id);
}

// One call; answers { done (the reply's promise), cancel() }. onVerdict
// hears "offline" (the status went unanswered too) or "busy" (the device
// answers its status, the action just takes long). One endpoint that does
// not answer makes the device offline only when its status does not
// answer either; `done` settles once that is known.
export function callDevice(device, path, { method = "GET", json, onVerdict = () => {} } = {}) {
  const id = device.device_id;
  const controller = new AbortController();
  let settled = false;
  const done = api.device(device.local_ip, path, method, json, controller.signal).then(
    (reply) => {
      settled = true;
      store.answered(id);
      return reply;
    },
    async (error) => {
      settled = true;
      if (api.unreachable(error) && path !== STATUS_PATH) await checkStatus(device);
      else noted(id, error);
      throw error;
    },
  );
  if (method !== "GET") {
    const timer = window.setTimeout(async () => {
      const answered = await checkStatus(device);
      if (!settled) onVerdict(answered ? "busy" : "offline");
    }, SLOW_MS);
    done.then(
      () => window.clearTimeout(timer),
      () => window.clearTimeout(timer),
    );
  }
  return { done, cancel: () => controller.abort() };
}

// A reading: the reply, or null when the answer came for a device that is
// no longer current. Failures are thrown as they came.
export async function readDevice(device, path, isCurrent = () => true) {
  const reply = await callDevice(device, path).done;
  return isCurrent() ? reply : null;
}

// An action bound to its controls and its feedback line: pending at once,
// the controls disabled until the answer, `restore()` puts them back to the
// device's last value when the action failed or the device is gone, one
// message with Retry (or Cancel while it still waits). `confirm(reply)`
// gives the confirmation's render function. Resolves to the reply, or null.
export async function deviceAction(options) {
  const { device, path, json, controls = [], feedback, restore = () => {}, confirm, isCurrent = () => true } = options;
  for (const control of controls) {
    control.disabled = true;
    control.setAttribute("aria-busy", "true");
  }
  feedback.pending(() => t("call.pending"));
  const call = callDevice(device, path, {
    method: "POST",
    json,
    onVerdict: (verdict) => {
      if (!isCurrent()) return;
      const cancel = [{ key: "call.cancel", run: () => call.cancel() }];
      if (verdict === "offline") {
        restore();
        feedback.error(() => t("call.offline"), cancel);
      } else feedback.pending(() => t("call.busy"), cancel);
    },
  });
  try {
    const reply = await call.done;
    if (!isCurrent()) return null;
    if (confirm) feedback.confirm(confirm(reply));
    else feedback.clear();
    return reply;
  } catch (error) {
    if (!isCurrent()) return null;
    restore();
    if (error instanceof api.ApiError && error.kind === "cancelled") feedback.confirm(() => t("call.cancelled"));
    else feedback.error(() => api.describe(error, "device"), [{ key: "call.retry", run: () => deviceAction(options) }]);
    return null;
  } finally {
    for (const control of controls) {
      control.removeAttribute("aria-busy");
      if (isCurrent()) control.disabled = false;
    }
  }
}
