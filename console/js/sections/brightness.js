// The brightness slider. Dragging sends many values; only the latest one
// matters, so one is sent at a time and the newest waiting one follows.
// While the device's value is unknown because the device is slow, the
// slider still sets a value: its number shows once the person moves it.

import { $, extras, Feedback } from "./common.js";
import { t } from "../i18n.js";
import { loading, objectOf, panel, showReading } from "../panel.js";

export const brightness = {
  name: "brightness",
  sending: false,
  pending: null,
  known: null,
  moved: false,

  init() {
    this.feedback = Feedback.at("brightness-feedback");
    const slider = $("brightness");
    slider.addEventListener("input", () => {
      this.moved = true;
      $("brightness-value").textContent = slider.value;
    });
    slider.addEventListener("change", () => this.send(Number(slider.value)));
  },

  reset() {
    this.pending = null;
    this.known = null;
    this.moved = false;
    this.draw();
    this.feedback.clear();
    extras($("brightness-extras"), null, []);
  },

  // The slider at the device's value, or a placeholder while it is unknown.
  draw() {
    const slider = $("brightness");
    const known = this.known !== null;
    if (known && !this.sending && this.pending === null) slider.value = String(this.known);
    // Not disabled while a value is sent: the keyboard and the pointer go on
    // moving it, and the latest value follows.
    slider.disabled = !(known ? panel.usable() : panel.blind());
    if (this.sending) slider.setAttribute("aria-busy", "true");
    else slider.removeAttribute("aria-busy");
    $("brightness-value").textContent = known || this.moved ? slider.value : "…";
    loading(slider.closest(".block"), !known);
  },

  show(data) {
    const value = data && Number.isFinite(data.brightness) ? data.brightness : null;
    if (value !== null) this.known = value;
    this.draw();
    extras($("brightness-extras"), data, ["brightness"]);
  },

  load(generation) {
    return showReading(this, generation, "/api/brightness");
  },

  async send(value) {
    if (this.sending) {
      this.pending = value;
      return;
    }
    this.sending = true;
    $("brightness").setAttribute("aria-busy", "true");
    const reply = await panel.act({
      path: "/api/brightness",
      json: { brightness: value },
      feedback: this.feedback,
      restore: () => {
        this.pending = null;
        this.sending = false;
        this.draw();
      },
      confirm: () => () => t("panel.saved"),
    });
    this.sending = false;
    const data = objectOf(reply);
    if (data && Number.isFinite(data.brightness)) this.known = data.brightness;
    if (this.pending !== null) {
      const next = this.pending;
      this.pending = null;
      this.send(next);
      return;
    }
    if (reply) {
      this.show(data);
      panel.changed();
    } else this.draw();
  },
};
