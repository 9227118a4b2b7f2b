// The cloud account, with network mode on: whether a login exists, and
// signing out. The cloud's answers are read defensively: the relay hands
// them over as the service wrote them.

import * as api from "./api.js";
import { $, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { network } from "./session.js";

// The first of these that holds a text names the user.
const USER_FIELDS = ["username", "user", "name", "email", "account", "nickname"];

function userOf(data) {
  for (const field of USER_FIELDS) {
    const value = data[field];
    if (typeof value === "string" && value) return value;
    if (value && typeof value === "object") {
      const inner = userOf(value);
      if (inner) return inner;
    }
  }
  return "";
}

export const account = {
  enabled: false,
  session: null, // null: not known yet

  init() {
    this.feedback = Feedback.at("account-feedback");
    $("account-logout").addEventListener("click", () => this.logout());
    $("account-refresh").addEventListener("click", () => this.refresh());
    network.onChange((enabled) => {
      this.enabled = enabled;
      this.session = null;
      this.feedback.clear();
      this.render();
      if (enabled) this.refresh();
    });
    i18n.onChange(() => this.render());
    this.render();
  },

  async refresh() {
    this.feedback.info(() => t("account.checking"));
    try {
      const { data } = await api.get("/api/web/session");
      this.session = data && typeof data === "object" ? data : {};
      this.feedback.clear();
    } catch (error) {
      this.session = null;
      this.feedback.error(() => api.describe(error, "cloud"));
    }
    this.render();
  },

  async logout() {
    this.feedback.clear();
    try {
      await api.post("/api/web/logout");
      this.session = null;
      await this.refresh();
      this.feedback.info(() => t("account.loggedOut"));
    } catch (error) {
      this.feedback.error(() => api.describe(error, "cloud"));
    }
  },

  render() {
    $("account-off").hidden = this.enabled;
    $("account-on").hidden = !this.enabled;
    const state = $("account-state");
    const loggedIn = Boolean(this.session && this.session.logged_in === true);
    if (!this.session) state.textContent = "";
    else if (loggedIn) {
      const user = userOf(this.session);
      state.textContent = user ? t("account.signedInAs", { user }) : t("account.signedIn");
    } else state.textContent = t("account.signedOut");
    $("account-logout").hidden = !loggedIn;
  },
};
