// Wi-Fi for setting a device up: the networks this computer sees, or a text
// field when it cannot list them; sent into the selected device's
// configuration.

import * as api from "./api.js";
import { $, el, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { config, panel } from "./panel.js";

export const wifi = {
  networks: [],
  manual: true,
  loaded: false,

  init() {
    this.feedback = Feedback.at("wifi-feedback");
    this.listFeedback = Feedback.at("wifi-list-feedback");
    $("wifi-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.send();
    });
    $("wifi-reload").addEventListener("click", () => this.fetchNetworks());
    i18n.onChange(() => this.render());
    this.render();
  },

  reset() {
    this.feedback.clear();
    $("wifi-password").value = "";
  },

  // The list belongs to the computer, not the device: asked once, and again
  // on request.
  load() {
    if (!this.loaded) this.fetchNetworks();
  },

  async fetchNetworks() {
    this.loaded = true;
    this.listFeedback.clear();
    try {
      const { data } = await api.get("/api/local/wifi");
      const networks = data && Array.isArray(data.networks) ? data.networks.filter((name) => typeof name === "string" && name) : [];
      this.networks = networks;
      this.manual = !data || data.manual === true || networks.length === 0;
    } catch (error) {
      this.networks = [];
      this.manual = true;
      this.listFeedback.error(() => api.describe(error));
    }
    this.render();
  },

  render() {
    const select = $("wifi-select");
    const chosen = select.value;
    select.replaceChildren(el("option", { value: "", text: t("wifi.choose") }), ...this.networks.map((name) => el("option", { value: name, text: name })));
    if (this.networks.includes(chosen)) select.value = chosen;
    $("wifi-choice").hidden = this.manual;
    $("wifi-manual-row").hidden = !this.manual;
  },

  ssid() {
    return (this.manual ? $("wifi-ssid").value : $("wifi-select").value).trim();
  },

  async send() {
    const ssid = this.ssid();
    if (!ssid) {
      this.feedback.error(() => t("wifi.needName"));
      return;
    }
    const reply = await panel.act({
      path: "/api/config",
      json: { wifi: { ssid, password: $("wifi-password").value } },
      controls: [$("wifi-send")],
      feedback: this.feedback,
      confirm: () => () => t("wifi.sent"),
    });
    if (!reply) return;
    $("wifi-password").value = "";
    config.answered(reply, "wifi.sent");
  },
};
