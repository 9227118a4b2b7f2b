// The device's summary (/api/v3) and its status text (/status) as one list.
// A refresh the person asks for says when it was read; the automatic ones
// every few seconds stay quiet.

import { el, Feedback, $ } from "../dom.js";
import { fieldKey, fieldRow, fieldValue } from "../fields.js";
import { i18n, t } from "../i18n.js";
import { objectOf, panel, readFailed } from "../panel.js";
import { store } from "../store.js";

// "Key: value" or "Key=value" lines, as device status texts are written.
export function statusLines(text) {
  const rows = [];
  for (const line of String(text || "").split(/\r?\n|;/)) {
    const match = /^\s*([^:=]{1,60}?)\s*[:=]\s*(.*?)\s*$/.exec(line);
    if (match) rows.push([match[1], match[2]]);
    else if (line.trim()) rows.push(["", line.trim()]);
  }
  return rows;
}

export const status = {
  name: "status",
  rows: [],

  init() {
    this.feedback = Feedback.at("status-feedback");
    $("status-refresh").addEventListener("click", () => this.load(panel.generation, true));
    i18n.onChange(() => this.render());
  },

  reset() {
    this.rows = [];
    this.render();
    this.feedback.clear();
    this.loaded = false;
  },

  render() {
    $("status-list").replaceChildren(
      ...this.rows.map(([key, value]) => (key ? fieldRow(key, value) : el("div", {}, el("dt", {}), el("dd", {}, fieldValue("", value))))),
    );
  },

  // The images section knows the count first after a change.
  imagesCounted(count) {
    const row = this.rows.find(([key]) => key === "images");
    if (!row || row[1] === count) return;
    row[1] = count;
    this.render();
  },

  async load(generation, asked = false) {
    if (!this.loaded || asked) this.feedback.pending(() => t(asked ? "panel.refreshing" : "panel.loading"));
    const [summary, text] = await Promise.allSettled([panel.read(generation, "/api/v3"), panel.read(generation, "/status")]);
    if (!panel.current(generation)) return;
    const rows = [];
    const summaryData = summary.status === "fulfilled" ? objectOf(summary.value) : null;
    if (summaryData) {
      for (const [key, value] of Object.entries(summaryData)) rows.push([key, value]);
      if (typeof summaryData.name === "string" && summaryData.name) store.setDeviceName(panel.deviceId, summaryData.name);
    }
    if (text.status === "fulfilled" && text.value) {
      const data = objectOf(text.value);
      const lines = data ? Object.entries(data) : statusLines(text.value.text);
      // The text status often repeats the summary ("Device ID" and device_id).
      const known = new Set(rows.map(([key]) => fieldKey(key)));
      rows.push(...lines.filter(([key]) => !known.has(fieldKey(key))));
    }
    if (rows.length) {
      this.rows = rows;
      this.render();
      this.loaded = true;
      if (asked) {
        const time = new Date().toLocaleTimeString(i18n.locale, { hour12: false });
        this.feedback.confirm(() => t("panel.refreshed", { time }));
      } else this.feedback.clear();
      panel.section("clock")?.fromSummary(summaryData);
      return;
    }
    const failure = [summary, text].find((result) => result.status === "rejected");
    if (failure) readFailed(this, generation, failure.reason);
    else if (!this.loaded) this.feedback.info(() => t("panel.unknown"));
    // A refresh that failed while older values stand: they stay, the line says why.
    if (this.loaded && asked && !failure) this.feedback.clear();
    if (this.feedback.tone === "pending") this.feedback.clear();
  },
};
