// One action on several devices at once: the clock, the brightness, or the
// display on or off, on every device ticked in the list or on a group, as
// a queue with a few devices at a time and a result per device; "Retry the
// failed ones" runs the same action again on those that failed. A device
// that answers nothing is given up on once its status goes unanswered too,
// so one dead display cannot hold the others' results.

import * as api from "./api.js";
import { callDevice } from "./device-call.js";
import { displayName } from "./devices.js";
import { $, el } from "./dom.js";
import { i18n, t, tn } from "./i18n.js";
import { allGroups, runQueue } from "./list.js";
import { clockBody } from "./panel.js";
import { store } from "./store.js";

export const AT_ONCE = 3;

export const bulk = {
  running: false,
  target: "", // "" for the ticked devices, else a group's name
  last: null, // { path, body } of the last action, for its retry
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
    $("bulk-target").addEventListener("change", (event) => {
      this.target = event.target.value;
      this.render();
    });
    $("bulk-retry").addEventListener("click", () => this.retry());
    store.subscribe(() => this.render());
    i18n.onChange(() => this.render());
    this.render();
  },

  devices() {
    const ids = this.target ? store.devices.filter((device) => device.groups.includes(this.target)).map((device) => device.device_id) : [...store.chosen];
    return ids.map((id) => store.get(id)).filter((device) => device && device.local_ip);
  },

  run(path, body) {
    this.last = { path, body };
    return this.runOn(this.devices());
  },

  retry() {
    const failed = this.results.filter((result) => result.state === "failed").map((result) => store.get(result.id));
    if (this.last) this.runOn(failed.filter((device) => device && device.local_ip));
  },

  async runOn(devices) {
    if (this.running || devices.length === 0) return;
    const { path, body } = this.last;
    this.running = true;
    this.results = devices.map((device) => ({ id: device.device_id, name: displayName(device), state: "waiting", error: null }));
    this.render();
    await runQueue(
      this.results,
      async (result) => {
        result.state = "pending";
        this.render();
        const call = callDevice(store.get(result.id) || { device_id: result.id }, path, {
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
      },
      AT_ONCE,
    );
    this.running = false;
    this.render();
  },

  resultText(result) {
    if (result.state === "waiting") return t("bulk.waiting");
    if (result.state === "pending") return t("call.pending");
    if (result.state === "done") return t("bulk.done");
    // Cancelled here only when the device stopped answering.
    if (result.error instanceof api.ApiError && result.error.kind === "cancelled") return t("call.offlineShort");
    return api.describe(result.error, "device");
  },

  render() {
    const groups = allGroups(store.devices, i18n.locale);
    if (this.target && !groups.includes(this.target)) this.target = "";
    const select = $("bulk-target");
    select.replaceChildren(
      el("option", { value: "", text: t("bulk.targetChosen") }),
      ...groups.map((group) => el("option", { value: group, text: t("bulk.targetGroup", { group }) })),
    );
    select.value = this.target;
    const count = this.devices().length;
    $("bulk").hidden = count === 0 && this.results.length === 0 && groups.length === 0;
    $("bulk-count").textContent = tn("bulk.count", count);
    for (const id of ["bulk-time", "bulk-brightness", "bulk-brightness-set", "bulk-display-on", "bulk-display-off"])
      $(id).disabled = this.running || count === 0;
    const failed = this.results.filter((result) => result.state === "failed").length;
    const done = this.results.filter((result) => result.state === "done").length;
    $("bulk-summary").textContent = this.results.length && !this.running ? t("bulk.summary", { done, failed }) : "";
    $("bulk-retry").hidden = this.running || failed === 0;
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
