// One action on several devices at once: the clock, the brightness, or the
// display on or off, on every device ticked in the list, with a result per
// device. A device that answers nothing is given up on once its status
// goes unanswered too, so one dead display cannot hold the others' results.

import * as api from "./api.js";
import { callDevice } from "./device-call.js";
import { displayName } from "./devices.js";
import { $, el } from "./dom.js";
import { i18n, t, tn } from "./i18n.js";
import { clockBody } from "./panel.js";
import { store } from "./store.js";

export const bulk = {
  running: false,
  results: [], // { id, name, state: "pending" | "done" | "failed", error }

  init() {
    $("bulk-time").addEventListener("click", () => this.run("/api/time", () => clockBody()));
    $("bulk-brightness-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const value = Number($("bulk-brightness").value);
      if (Number.isInteger(value) && value >= 0 && value <= 100) this.run("/api/brightness", () => ({ brightness: value }));
    });
    $("bulk-display-on").addEventListener("click", () => this.run("/api/display", () => ({ on: true })));
    $("bulk-display-off").addEventListener("click", () => this.run("/api/display", () => ({ on: false })));
    store.subscribe(() => this.render());
    i18n.onChange(() => this.render());
    this.render();
  },

  devices() {
    return [...store.chosen].map((id) => store.get(id)).filter((device) => device && device.local_ip);
  },

  async run(path, body) {
    const devices = this.devices();
    if (this.running || devices.length === 0) return;
    this.running = true;
    this.results = devices.map((device) => ({ id: device.device_id, name: displayName(device), state: "pending", error: null }));
    this.render();
    await Promise.all(
      devices.map(async (device, index) => {
        const result = this.results[index];
        const call = callDevice(device, path, {
          method: "POST",
          json: body(),
          onVerdict: (verdict) => verdict === "offline" && call.cancel(),
        });
        try {
          await call.done;
          result.state = "done";
        } catch (error) {
          result.state = "failed";
          result.error = error;
        }
        this.render();
      }),
    );
    this.running = false;
    this.render();
  },

  resultText(result) {
    if (result.state === "pending") return t("call.pending");
    if (result.state === "done") return t("bulk.done");
    // Cancelled here only when the device stopped answering.
    if (result.error instanceof api.ApiError && result.error.kind === "cancelled") return t("call.offlineShort");
    return api.describe(result.error, "device");
  },

  render() {
    const count = this.devices().length;
    $("bulk").hidden = count === 0 && this.results.length === 0;
    $("bulk-count").textContent = tn("bulk.count", count);
    for (const id of ["bulk-time", "bulk-brightness", "bulk-brightness-set", "bulk-display-on", "bulk-display-off"])
      $(id).disabled = this.running || count === 0;
    $("bulk-results").replaceChildren(
      ...this.results.map((result) =>
        el(
          "li",
          { class: "bulk-result bulk-" + result.state, dataset: { deviceId: result.id } },
          el("span", { class: "bulk-name", text: result.name }),
          " ",
          el("span", { class: "bulk-outcome", text: this.resultText(result) }),
        ),
      ),
    );
  },
};
