// The device's clock, ticking on from its last answer. Setting it from
// this computer sends the moment only; the device's time zone changes only
// by the separate choice below it, which shows both zones first.

import { $, extras, Feedback, shown } from "./common.js";
import { clockBody, computerZone, deviceZone, sameZone, wallClock, zoneBody, zoneText } from "../clock.js";
import { readableTime } from "../fields.js";
import { i18n, t } from "../i18n.js";
import { loading, objectOf, panel, showReading } from "../panel.js";

export const clock = {
  name: "clock",
  data: null,
  readAt: 0,

  init() {
    this.feedback = Feedback.at("time-feedback");
    this.zoneFeedback = Feedback.at("zone-feedback");
    $("set-time").addEventListener("click", () => this.set());
    $("set-zone").addEventListener("click", () => this.setZone());
    window.setInterval(() => this.tick(), 1000);
    i18n.onChange(() => this.draw());
  },

  reset() {
    this.data = null;
    this.readAt = 0;
    this.feedback.clear();
    this.zoneFeedback.clear();
    extras($("time-extras"), null, []);
    this.draw();
  },

  show(data) {
    this.data = data;
    this.readAt = Date.now();
    extras($("time-extras"), data, ["time", "epoch", "timezone", "utc_offset_minutes"]);
    this.draw();
  },

  // The summary carries the time too; it keeps a clock without epoch going.
  fromSummary(summary) {
    if (summary && typeof summary.time === "string" && !(this.data && Number.isFinite(this.data.epoch))) {
      this.data = { ...this.data, time: summary.time };
      this.readAt = Date.now();
      this.tick();
    }
  },

  tick() {
    const data = this.data;
    let text = wallClock(data, Date.now() - this.readAt);
    if (!text) text = data && data.time !== undefined ? readableTime(shown(data.time)) : "…";
    $("device-time").textContent = text;
    loading($("set-time").closest(".block"), !data);
  },

  draw() {
    this.tick();
    const device = deviceZone(this.data);
    const computer = computerZone();
    $("device-zone").textContent = device ? zoneText(device) : t("panel.zoneUnknown");
    $("computer-zone").textContent = zoneText(computer);
    const same = sameZone(device, computer);
    $("zone-same").hidden = !same;
    $("set-zone").hidden = same;
    $("set-zone").textContent = t("panel.setZone", { zone: zoneText(computer) });
    $("set-time").disabled = !panel.usable();
    $("set-zone").disabled = !panel.usable();
  },

  load(generation) {
    return showReading(this, generation, "/api/time");
  },

  async set() {
    const reply = await panel.act({
      path: "/api/time",
      json: clockBody(new Date()),
      controls: [$("set-time")],
      feedback: this.feedback,
      confirm: () => () => t("panel.timeSet"),
    });
    if (reply) this.answered(reply);
  },

  async setZone() {
    const reply = await panel.act({
      path: "/api/time",
      json: zoneBody(new Date()),
      controls: [$("set-zone")],
      feedback: this.zoneFeedback,
      confirm: () => () => t("panel.zoneSet"),
    });
    if (reply) this.answered(reply);
  },

  answered(reply) {
    const data = objectOf(reply);
    if (data) this.show(data);
    panel.changed();
  },
};
