// The language choice and the lookup of texts; the texts themselves, in
// Chinese and English, are in locales/.
// The store keeps the choice (under the key that the bootstrap script
// migrates older consoles' choices into) and brings other tabs' choices in.

import en from "./locales/en.js";
import zhCN from "./locales/zh-CN.js";
import { store } from "./store.js";

export const MESSAGES = { "zh-CN": zhCN, en };

export const i18n = {
  locale: "zh-CN",
  listeners: [],

  // Stored values may come from older consoles ("zh", "zh_CN", "en-US"...).
  normalise(value) {
    const text = String(value || "").toLowerCase();
    if (text.startsWith("zh")) return "zh-CN";
    if (text.startsWith("en")) return "en";
    return "";
  },

  init() {
    this.locale = this.normalise(store.language) || this.normalise(navigator.language) || "en";
    for (const button of document.querySelectorAll(".lang-switch [data-locale]")) {
      button.addEventListener("click", () => this.choose(button.dataset.locale));
    }
    // Another tab's choice.
    store.subscribe(() => {
      const wanted = this.normalise(store.language);
      if (wanted && wanted !== this.locale) {
        this.locale = wanted;
        this.apply();
      }
    });
    this.apply();
  },

  choose(locale) {
    this.locale = this.normalise(locale) || "en";
    store.setLanguage(this.locale);
    this.apply();
  },

  // Static texts carry data-i18n (content) or data-i18n-label (aria-label).
  apply() {
    document.documentElement.lang = this.locale;
    for (const node of document.querySelectorAll("[data-i18n]")) {
      node.textContent = t(node.dataset.i18n);
    }
    for (const node of document.querySelectorAll("[data-i18n-label]")) {
      node.setAttribute("aria-label", t(node.dataset.i18nLabel));
    }
    for (const node of document.querySelectorAll("[data-i18n-placeholder]")) {
      node.setAttribute("placeholder", t(node.dataset.i18nPlaceholder));
    }
    for (const button of document.querySelectorAll(".lang-switch [data-locale]")) {
      button.setAttribute("aria-pressed", String(button.dataset.locale === this.locale));
    }
    for (const listener of this.listeners) listener();
  },

  // Parts whose text depends on state draw themselves again on a change.
  onChange(listener) {
    this.listeners.push(listener);
  },
};

export function t(key, vars = {}) {
  const table = MESSAGES[i18n.locale] || MESSAGES.en;
  const text = table[key] || MESSAGES.en[key] || key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
}

// A text that depends on a count: "key.one", "key.other"... by the
// language's plural rules, {count} filled in.
export function tn(key, count, vars = {}) {
  const table = MESSAGES[i18n.locale] || MESSAGES.en;
  const form = new Intl.PluralRules(i18n.locale).select(count);
  const chosen = `${key}.${form}` in table ? `${key}.${form}` : `${key}.other`;
  return t(chosen, { count, ...vars });
}

export function formatBytes(count) {
  const value = Number(count) || 0;
  // No break between a number and its unit.
  if (value < 1024) return `${value}\u00a0B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)}\u00a0KiB`;
  return `${(value / (1024 * 1024)).toFixed(2)}\u00a0MiB`;
}

// A limit is a round number and reads as one: "3 MiB", not "3.00 MiB".
export function formatLimit(count) {
  return formatBytes(count).replace(/\.0+\u00a0/, "\u00a0");
}
