// Makes the device show itself on its screen for a few seconds.
import { $, Feedback } from "./common.js";
import { t } from "../i18n.js";
import { objectOf, panel } from "../panel.js";

const FIND_SECONDS = 10;

export const find = {
  name: "find",

  init() {
    this.feedback = Feedback.at("find-feedback");
    $("find-device").addEventListener("click", () => this.run());
  },

  reset() {
    this.feedback.clear();
    this.draw();
  },

  draw() {
    $("find-device").disabled = !panel.usable();
  },

  load() {
    this.draw();
  },

  async run() {
    const reply = await panel.act({
      path: "/api/find",
      json: { seconds: FIND_SECONDS },
      controls: [$("find-device")],
      feedback: this.feedback,
      confirm: (answer) => {
        const data = objectOf(answer);
        const seconds = data && Number.isFinite(data.seconds) ? data.seconds : FIND_SECONDS;
        return () => t("panel.findStarted", { seconds });
      },
    });
    if (reply) panel.changed();
  },
};
