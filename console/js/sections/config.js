// The configuration as fields: text, number and on/off values can be
// edited within the device's limits, nested values are shown in words and
// read-only. The orientation is set with the rotation, in the display
// section. Saving checks every changed field first and sends only the
// changed ones; a value the device refuses stays in its field, marked, with
// the device's reason beside it.

import { $, el, Feedback, shown } from "./common.js";
import { fieldLabel, fieldValue } from "../fields.js";
import { i18n, t } from "../i18n.js";
import { checkValue, inputBounds } from "../limits.js";
import { objectOf, panel, readFailed } from "../panel.js";
import { store } from "../store.js";

// Shown elsewhere: the orientation beside the rotation.
const ELSEWHERE = new Set(["orientation"]);

// The sentence for a field's problem, the field called by its label.
export function problemText(problem) {
  const label = fieldLabel(problem.vars.field);
  return t(problem.key, { ...problem.vars, field: typeof label === "string" ? label : problem.vars.field });
}

// The field a device's refusal names ("slideshow must be …"), if any.
export function refusedField(text) {
  const match = /^(\w+) must\b/.exec(String(text || ""));
  return match ? match[1] : "";
}

export const config = {
  name: "config",
  values: null,

  init() {
    this.feedback = Feedback.at("config-feedback");
    $("config-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.save();
    });
    i18n.onChange(() => this.values && this.fields());
  },

  reset() {
    this.values = null;
    $("config-fields").replaceChildren();
    $("config-save").disabled = true;
    this.feedback.clear();
    panel.section("display")?.showOrientation(null);
  },

  draw() {
    const usable = panel.usable() && Boolean(this.values);
    for (const node of $("config-fields").querySelectorAll("input, select")) node.disabled = !usable;
    $("config-save").disabled = !usable;
  },

  async load(generation) {
    try {
      const reply = await panel.read(generation, "/api/config");
      if (!reply) return;
      this.values = objectOf(reply);
      this.fields();
      panel.section("display")?.showOrientation(this.values || {});
      if (!this.values) this.feedback.info(() => t("config.empty"));
    } catch (error) {
      readFailed(this, generation, error);
    }
  },

  input(id, key, value) {
    const described = `${id}-problem`;
    if (typeof value === "boolean") {
      const box = el("input", { id, type: "checkbox", dataset: { key, kind: "boolean" } });
      box.checked = value;
      return box;
    }
    if (typeof value === "number") {
      const number = el("input", { id, type: "number", step: "any", ...inputBounds(key), "aria-describedby": described, dataset: { key, kind: "number" } });
      number.value = String(value);
      return number;
    }
    if (typeof value === "string") {
      const line = el("input", { id, type: "text", autocomplete: "off", ...inputBounds(key), "aria-describedby": described, dataset: { key, kind: "text" } });
      line.value = value;
      return line;
    }
    return el("span", { id, class: "config-nested", dataset: { key, kind: "nested" } }, fieldValue(key, value));
  },

  fields() {
    const rows = Object.entries(this.values || {})
      .filter(([key]) => !ELSEWHERE.has(key))
      .map(([key, value], index) => {
        const id = `config-field-${index}`;
        const input = this.input(id, key, value);
        const nested = input.tagName === "SPAN";
        const unit = key === "slideshow" && typeof value === "number" ? el("span", { class: "unit", text: t("unit.secondsShort") }) : null;
        const label = nested
          ? el("span", { class: "config-key", id: `${id}-label` }, fieldLabel(key))
          : el("label", { for: id, class: "config-key" }, fieldLabel(key));
        const problem = nested ? null : el("p", { id: `${id}-problem`, class: "field-problem error-text", hidden: true });
        return el(
          "div",
          { class: "config-row" + (typeof value === "boolean" ? " config-check" : "") },
          label,
          unit ? el("span", { class: "with-unit" }, input, unit) : input,
          problem,
        );
      });
    $("config-fields").replaceChildren(...rows);
    this.draw();
  },

  inputs() {
    return [...$("config-fields").querySelectorAll("[data-key]:is(input, select)")];
  },

  valueOf(input) {
    if (input.dataset.kind === "boolean") return input.checked;
    if (input.dataset.kind === "number") return input.value.trim() === "" || !Number.isFinite(Number(input.value)) ? input.value : Number(input.value);
    return input.value;
  },

  changes() {
    const changed = {};
    for (const input of this.inputs()) {
      const after = this.valueOf(input);
      if (after !== this.values[input.dataset.key]) changed[input.dataset.key] = after;
    }
    return changed;
  },

  // Marks the field of `key` (or none) as invalid, with its sentence.
  mark(key, sentence) {
    for (const input of this.inputs()) {
      const problem = $(input.getAttribute("aria-describedby") || "");
      const bad = input.dataset.key === key;
      if (bad) input.setAttribute("aria-invalid", "true");
      else input.removeAttribute("aria-invalid");
      if (problem) {
        problem.textContent = bad ? sentence : "";
        problem.hidden = !bad;
      }
    }
  },

  async save() {
    if (!this.values) return;
    const changed = this.changes();
    if (Object.keys(changed).length === 0) {
      this.mark("", "");
      this.feedback.confirm(() => t("config.nothing"));
      return;
    }
    for (const [key, value] of Object.entries(changed)) {
      const problem = checkValue(key, value);
      if (!problem) continue;
      const sentence = problemText(problem);
      this.mark(key, sentence);
      this.feedback.error(() => problemText(problem));
      this.inputs()
        .find((input) => input.dataset.key === key)
        ?.focus();
      return;
    }
    this.mark("", "");
    const reply = await panel.act({
      path: "/api/config",
      json: changed,
      controls: [$("config-save")],
      feedback: this.feedback,
      restore: () => this.fields(),
      // The person's values stay; the field the device named is marked.
      refused: (error) => {
        const key = refusedField(error.text);
        if (key && key in changed) this.mark(key, "");
      },
    });
    if (reply) this.answered(reply);
  },

  // Also used by the Wi-Fi and display sections and renaming, which write
  // into the configuration. `message`: the confirmation's key, or null when
  // the caller says its own.
  answered(reply, message = "panel.saved") {
    const data = objectOf(reply);
    if (data) {
      this.values = data;
      this.fields();
      panel.section("display")?.showOrientation(data);
      if (typeof data.name === "string" && data.name) store.setDeviceName(panel.deviceId, data.name);
    } else if (reply.text) this.feedback.info(() => shown(reply.text, 300));
    if (message) this.feedback.confirm(() => t(message));
    panel.changed();
  },
};
