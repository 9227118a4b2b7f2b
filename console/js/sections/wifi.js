// Wi-Fi for setting a device up: the networks this computer sees, or a text
// field when it cannot list them; sent into the selected device's
// configuration.

import * as api from "../api.js";
import { $, el, Feedback } from "./common.js";
import { i18n, t, tn } from "../i18n.js";
import { checkValue } from "../limits.js";
import { panel } from "../panel.js";

export const wifi = {
  name: "wifi",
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
    this.mark(false);
  },

  draw() {
    $("wifi-send").disabled = !panel.usable();
  },

  mark(bad) {
    for (const id of ["wifi-ssid", "wifi-select"]) {
      if (bad) $(id).setAttribute("aria-invalid", "true");
      else $(id).removeAttribute("aria-invalid");
    }
  },

  // The list belongs to the computer, not the device: asked once, and again
  // on request.
  load() {
    if (!this.loaded) this.fetchNetworks();
  },

  // Says what it found each time, so a press of the button never passes
  // without an answer.
  async fetchNetworks() {
    this.loaded = true;
    const button = $("wifi-reload");
    button.disabled = true;
    this.listFeedback.pending(() => t("wifi.looking"));
    try {
      const { data } = await api.get("/api/local/wifi");
      const networks = data && Array.isArray(data.networks) ? data.networks.filter((name) => typeof name === "string" && name) : [];
      this.networks = networks;
      this.manual = !data || data.manual === true || networks.length === 0;
      const time = new Date().toLocaleTimeString(i18n.locale, { hour12: false });
      if (networks.length) this.listFeedback.info(() => tn("wifi.found", networks.length, { time }));
      else this.listFeedback.info(() => t("wifi.noneListed", { time }));
    } catch (error) {
      this.networks = [];
      this.manual = true;
      this.listFeedback.error(() => api.describe(error), api.retryable(error) ? [{ key: "call.retry", run: () => this.fetchNetworks() }] : []);
    }
    button.disabled = false;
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
    const problem = ssid ? checkValue("ssid", ssid) : { key: "wifi.needName", vars: {} };
    if (problem) {
      this.mark(true);
      this.feedback.error(() => t(problem.key, { ...problem.vars, field: t("field.ssid") }));
      $(this.manual ? "wifi-ssid" : "wifi-select").focus();
      return;
    }
    this.mark(false);
    const reply = await panel.act({
      path: "/api/config",
      json: { wifi: { ssid, password: $("wifi-password").value } },
      controls: [$("wifi-send")],
      feedback: this.feedback,
      confirm: () => () => t("wifi.sent"),
    });
    if (!reply) return;
    $("wifi-password").value = "";
    panel.section("config")?.answered(reply, null);
  },
};
