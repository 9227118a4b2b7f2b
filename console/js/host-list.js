// The device list the host keeps, as the store talks to it: a read, a
// whole-list write at a version (the first use of a browser's list), and an
// outbox of entry writes, each carrying only the fields changed.
//
// A change the host could not take yet (it did not answer, it is being
// started again with a new token, its disk failed) stays first in line and
// goes again once the host answers some other call or the page has its new
// session; the outbox never asks on a timer of its own, so a host that is
// away for a moment is not pestered into looking ended. A change the host
// refuses for good (a shape it rejects) is dropped, said, and the next one
// goes.

import * as api from "./api.js";
import { record } from "./list.js";

const LIST = "/api/local/device-list";
const ENTRY = "/api/local/device-list/entry";

export class ListConflict extends Error {}

function state(data) {
  const body = data && typeof data === "object" ? data : {};
  return {
    version: Number.isInteger(body.version) ? body.version : 0,
    devices: (Array.isArray(body.devices) ? body.devices : []).map(record).filter(Boolean),
    forgotten: (Array.isArray(body.forgotten) ? body.forgotten : []).filter((id) => typeof id === "string"),
  };
}

// Whether the same write can succeed later, unchanged.
function worthKeeping(error) {
  if (!(error instanceof api.ApiError)) return false;
  if (error.kind === "network") return true;
  return error.kind === "http" && ![400, 404, 413].includes(error.status);
}

export const hostList = {
  outbox: [], // { device_id, fields } or { device_id, forget: true }
  sending: false,
  running: null,
  saved: () => {}, // (change, record or null) once the host took a change
  refused: () => {}, // (change, error) when it refused one for good

  // Once, when the page starts: any answer of the host lets what waits go.
  start() {
    api.onContact(() => {
      if (this.outbox.length && !this.sending) window.setTimeout(() => this.flush(), 0);
    });
  },

  async read() {
    return state((await api.get(LIST)).data);
  },

  // Resolves to the new state; a ListConflict when another page wrote first.
  async replace(version, devices, forgotten) {
    try {
      return state((await api.post(LIST, { version, devices: devices.map(record), forgotten })).data);
    } catch (error) {
      if (error instanceof api.ApiError && error.status === 409) throw new ListConflict();
      throw error;
    }
  },

  // Field changes of one device wait together: one write with the latest
  // value of each. The write already under way is never added to.
  queue(change) {
    const waiting = this.outbox.slice(this.sending ? 1 : 0);
    const last = waiting[waiting.length - 1];
    if (last && last.device_id === change.device_id && last.fields && change.fields) Object.assign(last.fields, change.fields);
    else this.outbox.push(change.fields ? { device_id: change.device_id, fields: { ...change.fields } } : { ...change });
    return this.flush();
  },

  // The fields still waiting for one device.
  pendingFields(id) {
    return Object.assign({}, ...this.outbox.filter((change) => change.device_id === id && change.fields).map((change) => change.fields));
  },

  // Sends what waits, in order; resolves once the outbox is empty or the
  // host cannot take its first change yet. One run at a time.
  flush() {
    if (!this.running) this.running = this.send().finally(() => (this.running = null));
    return this.running;
  },

  async send() {
    this.sending = true;
    try {
      while (this.outbox.length) {
        const change = this.outbox[0];
        let reply;
        try {
          reply = await api.post(ENTRY, change);
        } catch (error) {
          if (worthKeeping(error)) return;
          this.outbox.shift();
          this.refused(change, error);
          continue;
        }
        this.outbox.shift();
        this.saved(change, record(reply.data && reply.data.device));
      }
    } finally {
      this.sending = false;
    }
  },
};
