// The screen: on or off, and how the picture sits on it. Rotation (of
// /api/display) turns the picture on the panel; orientation (stored in the
// configuration) tells the slideshow whether the screen hangs landscape or
// portrait. Both stand here, each with a line on what it does.

import { $, el } from "./common.js";
import { i18n, t } from "../i18n.js";
import { panel } from "../panel.js";
import { switchSection } from "./switch.js";

export const ROTATIONS = [0, 90, 180, 270];
export const ORIENTATIONS = ["landscape", "portrait"];

// A choice that starts at "—" while the device's value is unknown.
function fillChoice(select, values, label, current) {
  const known = current !== null && values.includes(current);
  const options = values.map((value) => el("option", { value: String(value), text: label(value) }));
  if (!known) options.unshift(el("option", { value: "", text: "—", disabled: true }));
  select.replaceChildren(...options);
  select.value = known ? String(current) : "";
}

const screen = switchSection({
  name: "display",
  path: "/api/display",
  field: "on",
  ids: { input: "display-on", feedback: "display-feedback", extras: "display-extras", choice: "display-choice" },
  known: ["rotation"],
});

export const display = {
  ...screen,
  orientation: null,
  orientationKnown: false,

  init() {
    screen.init.call(this);
    const rotation = $("display-rotation");
    rotation.addEventListener("change", () => this.send({ rotation: Number(rotation.value) }, [rotation]));
    const orientation = $("display-orientation");
    orientation.addEventListener("change", () => this.orient(orientation.value));
    i18n.onChange(() => this.drawMore());
  },

  reset() {
    this.orientation = null;
    this.orientationKnown = false;
    screen.reset.call(this);
  },

  rotation() {
    return this.data && ROTATIONS.includes(this.data.rotation) ? this.data.rotation : null;
  },

  drawMore() {
    const degrees = this.rotation();
    const rotation = $("display-rotation");
    fillChoice(rotation, ROTATIONS, (value) => `${value}°`, degrees);
    rotation.disabled = !(degrees === null ? panel.blind() : panel.usable());
    // A device that answered without a rotation has none to set.
    $("display-rotation-row").hidden = Boolean(this.data) && degrees === null;
    const orientation = $("display-orientation");
    const value = typeof this.orientation === "string" ? this.orientation : null;
    const choices = value && !ORIENTATIONS.includes(value) ? [...ORIENTATIONS, value] : ORIENTATIONS;
    fillChoice(orientation, choices, (choice) => (ORIENTATIONS.includes(choice) ? t("value." + choice) : choice), value);
    orientation.disabled = !(value === null ? panel.blind() : panel.usable());
    $("display-orientation-row").hidden = this.orientationKnown && value === null;
  },

  // From the configuration section, which reads the stored settings.
  showOrientation(values) {
    this.orientationKnown = Boolean(values);
    this.orientation = values && typeof values.orientation === "string" ? values.orientation : null;
    this.drawMore();
  },

  async orient(value) {
    const select = $("display-orientation");
    const config = panel.section("config");
    const reply = await panel.act({
      path: "/api/config",
      json: { orientation: value },
      controls: [select],
      feedback: this.feedback,
      restore: () => this.drawMore(),
      confirm: () => () => t("panel.saved"),
    });
    if (reply) config.answered(reply, null);
    else this.drawMore();
  },
};
