// A section around one on/off field of one endpoint: a switch that shows
// the device's value and sends the other one. While the value is unknown
// because the device is slow, two plain buttons take the switch's place,
// one for each value, so nothing is sent that the person did not choose.

import { $, extras, Feedback } from "./common.js";
import { t } from "../i18n.js";
import { loading, objectOf, panel, showReading } from "../panel.js";

// ids: input (the switch), feedback, extras, choice (the buttons' row,
// holding buttons with data-value "true" and "false").
export function switchSection({ name, path, field, ids, known = [] }) {
  return {
    name,
    data: null,

    init() {
      this.feedback = Feedback.at(ids.feedback);
      $(ids.input).addEventListener("change", () => this.send({ [field]: $(ids.input).checked }));
      for (const button of $(ids.choice).querySelectorAll("button[data-value]")) {
        button.addEventListener("click", () => this.send({ [field]: button.dataset.value === "true" }, [...$(ids.choice).querySelectorAll("button")]));
      }
    },

    reset() {
      this.data = null;
      this.draw();
      this.feedback.clear();
      extras($(ids.extras), null, []);
    },

    value() {
      return this.data && typeof this.data[field] === "boolean" ? this.data[field] : null;
    },

    draw() {
      const box = $(ids.input);
      const value = this.value();
      const blind = value === null && panel.blind();
      box.checked = value === true;
      box.indeterminate = value === null;
      box.disabled = value === null || !panel.usable();
      box.closest(".switch-row").hidden = blind;
      $(ids.choice).hidden = !blind;
      loading(box.closest(".block"), value === null);
      this.drawMore?.();
    },

    show(data) {
      if (data) this.data = { ...this.data, ...data };
      this.draw();
      extras($(ids.extras), this.data, [field, ...known]);
    },

    load(generation) {
      return showReading(this, generation, path);
    },

    async send(json, controls = [$(ids.input)]) {
      const reply = await panel.act({ path, json, controls, feedback: this.feedback, restore: () => this.draw(), confirm: () => () => t("panel.saved") });
      if (reply) {
        this.show(objectOf(reply));
        panel.changed();
      } else this.draw();
    },
  };
}
