// The cloud account, with network mode on: who is signed in, signing in
// with a password or by a code confirmed on a phone, and signing out. The
// calls and their answers are those of docs/cloud-api.md; the host relays
// them and keeps the login's cookie, so the page never sees it. Answers are
// read defensively: the relay hands them over as the cloud wrote them.

import * as api from "./api.js";
import { $, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { countDown, formatCountdown } from "./countdown.js";
import { qrSvg } from "./qr.js";
import { network } from "./session.js";

const CSRF_HEADER = "X-Tavix-CSRF";
// Bounds on the cloud's polling interval, so an odd answer can neither
// flood the cloud nor leave the person waiting for minutes.
const MIN_POLL_S = 1;
const MAX_POLL_S = 30;
const DEFAULT_POLL_S = 3;

// The cloud's error texts that the page says in its own language.
const CLOUD_TEXTS = {
  "Wrong account or password": "account.err.wrong",
  "Account and password required": "account.err.missing",
  "Too many sign-in attempts": "account.err.tooMany",
  "CSRF check failed": "account.err.csrf",
  "Unknown pairing code": "account.err.unknownCode",
  "Pairing code required": "account.err.unknownCode",
};
// Refusals the host makes itself on these routes; api.describe knows them.
const HOST_STATUSES = new Set([400, 409]);
const HOST_403_TEXTS = new Set(["Local application session required", "Same-origin bootstrap required"]);

// One sentence for a failed account call: the cloud's known texts
// translated, its other refusals quoted and marked as its own words.
export function describeCloud(error) {
  if (error instanceof api.ApiError && error.kind === "http") {
    const key = CLOUD_TEXTS[error.text];
    if (key) return t(key);
    if (error.status === 429) return t("account.err.tooMany");
    const words = error.text.trim();
    const fromCloud = error.status >= 400 && error.status < 500 && !HOST_STATUSES.has(error.status) && !HOST_403_TEXTS.has(words);
    if (fromCloud && words && words.length <= 200 && !/[\r\n<>]/.test(words)) return t("account.err.cloudWords", { text: words });
  }
  return api.describe(error, "cloud");
}

function textOf(value) {
  return typeof value === "string" ? value : "";
}

// "Ada Lovelace (ada@example.test)", or whichever of the two is there.
function userLabel(user) {
  if (!user || typeof user !== "object") return "";
  const name = textOf(user.display_name).trim();
  const account = textOf(user.account).trim();
  if (name && account && name !== account) return `${name} (${account})`;
  return name || account;
}

// The wait the cloud asked for after too many sign-ins, in seconds: its
// answer's retry_after, else a few minutes as its rule says.
const DEFAULT_WAIT_S = 300;
const MAX_WAIT_S = 3600;

export function retryAfter(error) {
  const seconds = Number(error && error.data && error.data.retry_after);
  if (!Number.isFinite(seconds) || seconds <= 0) return DEFAULT_WAIT_S;
  return Math.min(MAX_WAIT_S, Math.ceil(seconds));
}

function pollSeconds(value, fallback) {
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds <= 0) return fallback;
  return Math.min(MAX_POLL_S, Math.max(MIN_POLL_S, seconds));
}

// Only a web address becomes a link; anything else stays text.
function webAddress(text) {
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : "";
  } catch (_) {
    return "";
  }
}

export const account = {
  enabled: false,
  session: null, // null: not known yet; else {logged_in, user, csrf}
  pairing: null, // {code, url, interval, state: "pending" | "expired" | "failed", timer}
  busy: false,
  waitUntil: 0, // ms: no sign-in before this, as the cloud asked
  stopWait: () => {},

  init() {
    this.feedback = Feedback.at("account-feedback");
    this.pairFeedback = Feedback.at("account-pair-state");
    $("account-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.login();
    });
    $("account-pair").addEventListener("click", () => this.startPairing());
    $("account-pair-again").addEventListener("click", () => this.startPairing());
    $("account-pair-cancel").addEventListener("click", () => this.stopPairing());
    $("account-logout").addEventListener("click", () => this.logout());
    $("account-refresh").addEventListener("click", () => this.refresh());
    network.onChange((enabled) => {
      this.enabled = enabled;
      this.session = null;
      this.stopPairing();
      this.feedback.clear();
      this.render();
      if (enabled) this.refresh();
    });
    i18n.onChange(() => this.render());
    this.render();
  },

  get loggedIn() {
    return Boolean(this.session && this.session.logged_in === true);
  },

  signedIn(data) {
    this.session = { logged_in: true, user: data.user, csrf: textOf(data.csrf) };
    this.stopPairing();
    this.feedback.clear();
    $("account-password").value = "";
    this.render();
    $("account-state").focus();
  },

  async refresh() {
    this.feedback.info(() => t("account.checking"));
    try {
      const { data } = await api.get("/api/web/session");
      this.session = data && typeof data === "object" ? data : {};
      this.feedback.clear();
    } catch (error) {
      this.session = null;
      this.feedback.error(() => describeCloud(error));
    }
    this.render();
  },

  async login() {
    if (this.busy) return;
    const name = $("account-name").value.trim();
    const password = $("account-password").value;
    if (!name || !password) {
      this.feedback.error(() => t("account.err.missing"));
      $(name ? "account-password" : "account-name").focus();
      return;
    }
    this.busy = true;
    this.feedback.info(() => t("account.signingIn"));
    this.render();
    try {
      const { data } = await api.post("/api/web/login", { account: name, password });
      this.busy = false;
      this.signedIn(data && typeof data === "object" ? data : {});
    } catch (error) {
      this.busy = false;
      this.feedback.error(() => describeCloud(error));
      if (error instanceof api.ApiError && error.status === 429) this.waitToSignIn(retryAfter(error));
      this.render();
      $("account-password").select();
      $("account-password").focus();
    }
  },

  // The cloud refuses sign-ins for a while: the button waits, the time left shows.
  waitToSignIn(seconds) {
    this.stopWait();
    this.waitUntil = Date.now() + seconds * 1000;
    this.stopWait = countDown(
      this.waitUntil,
      (left) => {
        $("account-wait").textContent = t("account.waitLeft", { time: formatCountdown(left) });
        $("account-wait").hidden = false;
        $("account-login").disabled = true;
      },
      () => {
        this.waitUntil = 0;
        $("account-wait").hidden = true;
        this.render();
      },
    );
  },

  async logout() {
    this.feedback.clear();
    const csrf = (this.session && textOf(this.session.csrf)) || "";
    try {
      await api.request("POST", "/api/web/logout", { headers: csrf ? { [CSRF_HEADER]: csrf } : {} });
      this.session = null;
      await this.refresh();
      this.feedback.info(() => t("account.loggedOut"));
      if (!$("account-form").hidden) $("account-name").focus();
    } catch (error) {
      this.feedback.error(() => describeCloud(error));
    }
  },

  // --------------------------------------------------- pairing by code

  async startPairing() {
    this.stopPairing();
    this.feedback.clear();
    try {
      const { data } = await api.post("/api/web/desktop/pair/start");
      const code = textOf(data && data.code);
      if (!code) throw new api.ApiError({ kind: "http", status: 502 });
      const lifetime = Number(data.expires_in);
      this.pairing = {
        code,
        url: textOf(data.verify_url),
        interval: pollSeconds(data.interval, DEFAULT_POLL_S),
        // A cloud that still says "pending" after this is not asked again.
        deadline: Number.isFinite(lifetime) && lifetime > 0 ? Date.now() + lifetime * 1000 : Infinity,
        state: "pending",
        timer: 0,
      };
      this.pairFeedback.info(() => t("account.pairWaiting"));
      this.render();
      this.countPairing(this.pairing);
      this.schedulePoll(this.pairing.interval);
      $("account-pair-cancel").focus();
    } catch (error) {
      this.feedback.error(() => describeCloud(error));
    }
  },

  // The code's time left beside it; at zero it has run out.
  countPairing(pairing) {
    const left = $("account-pair-left");
    if (!Number.isFinite(pairing.deadline)) {
      left.hidden = true;
      return;
    }
    pairing.stopCount = countDown(
      pairing.deadline,
      (seconds) => {
        left.textContent = t("account.pairLeft", { time: formatCountdown(seconds) });
        left.hidden = false;
      },
      () => {
        left.hidden = true;
        if (this.pairing === pairing && pairing.state === "pending") {
          window.clearTimeout(pairing.timer);
          this.pairingExpired(pairing);
        }
      },
    );
  },

  stopPairing() {
    if (this.pairing) {
      window.clearTimeout(this.pairing.timer);
      this.pairing.stopCount?.();
    }
    $("account-pair-left").hidden = true;
    this.pairing = null;
    this.pairFeedback.clear();
    this.render();
  },

  schedulePoll(seconds) {
    const pairing = this.pairing;
    if (Date.now() > pairing.deadline) {
      this.pairingExpired(pairing);
      return;
    }
    pairing.timer = window.setTimeout(() => this.poll(pairing), seconds * 1000);
  },

  pairingExpired(pairing) {
    pairing.stopCount?.();
    $("account-pair-left").hidden = true;
    pairing.state = "expired";
    this.pairFeedback.error(() => t("account.pairExpired"));
    this.render();
    $("account-pair-again").focus();
  },

  async poll(pairing) {
    // A turn that comes after the code's lifetime (a late timer on a busy
    // machine, or an interval past the end) asks nothing.
    if (Date.now() > pairing.deadline) {
      this.pairingExpired(pairing);
      return;
    }
    let data;
    try {
      ({ data } = await api.get("/api/desktop/pair/status?" + new URLSearchParams({ code: pairing.code })));
    } catch (error) {
      if (this.pairing !== pairing) return;
      // Asked too often: wait longer and go on.
      if (error instanceof api.ApiError && error.status === 429) {
        pairing.interval = pollSeconds(pairing.interval * 2, MAX_POLL_S);
        this.schedulePoll(pairing.interval);
        return;
      }
      pairing.state = "failed";
      this.pairFeedback.error(() => describeCloud(error));
      this.render();
      return;
    }
    if (this.pairing !== pairing) return; // cancelled or replaced meanwhile
    const state = data && typeof data === "object" ? data.state : "";
    if (state === "approved") {
      this.signedIn(data);
    } else if (state === "expired") {
      this.pairingExpired(pairing);
    } else {
      pairing.interval = pollSeconds(data && data.interval, pairing.interval);
      this.schedulePoll(pairing.interval);
    }
  },

  // ------------------------------------------------------------ drawing

  render() {
    $("account-off").hidden = this.enabled;
    $("account-on").hidden = !this.enabled;
    const loggedIn = this.loggedIn;
    const state = $("account-state");
    if (!this.session) state.textContent = "";
    else if (loggedIn) {
      const user = userLabel(this.session.user);
      state.textContent = user ? t("account.signedInAs", { user }) : t("account.signedIn");
    } else state.textContent = t("account.signedOut");
    $("account-logout").hidden = !loggedIn;
    $("account-form").hidden = !this.session || loggedIn || Boolean(this.pairing);
    $("account-login").disabled = this.busy || this.waitUntil > Date.now();
    this.renderPairing();
  },

  renderPairing() {
    const pairing = this.pairing;
    $("account-pairing").hidden = !pairing;
    if (!pairing) {
      $("account-pair-qr").replaceChildren();
      return;
    }
    const pending = pairing.state === "pending";
    $("account-pair-body").hidden = !pending;
    $("account-pair-code").textContent = pairing.code;
    const link = $("account-pair-link");
    link.textContent = pairing.url;
    const href = webAddress(pairing.url);
    if (href) link.setAttribute("href", href);
    else link.removeAttribute("href");
    const qr = $("account-pair-qr");
    qr.replaceChildren();
    if (pending && pairing.url) {
      try {
        qr.append(qrSvg(pairing.url, { label: t("account.pairQr") }));
      } catch (_) {
        // An address too long for a code: the text above still serves.
      }
    }
    $("account-pair-again").hidden = pending;
  },
};
