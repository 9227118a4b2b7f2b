// Building the page from data. Nothing here parses HTML: names, values and
// texts that come from devices, files or the cloud can only ever show as
// characters, whatever they hold.

import { i18n, t } from "./i18n.js";

export const $ = (id) => document.getElementById(id);

// el("button", {class: "button", onclick: fn, text: "x"}, child, ...)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
    else if (typeof value === "boolean" || typeof value === "number") node[key] = value;
    else node.setAttribute(key, String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// The text form of a value a device sent: text as it is, anything else in
// its JSON form, cut so one odd value cannot flood the page.
export function shown(value, limit = 300) {
  let text;
  if (value === null || value === undefined) text = "—";
  else if (typeof value === "string") text = value;
  else {
    try {
      text = JSON.stringify(value);
    } catch (_) {
      text = String(value);
    }
  }
  return text.length > limit ? text.slice(0, limit) + "…" : text;
}

// A line under a control that says how its last action went: an error in
// plain words (with buttons such as Retry or Cancel), a pending state, or a
// short confirmation that goes after a few seconds. It draws itself again
// when the language changes.
const CONFIRMATION_MS = 5000;

export class Feedback {
  constructor(node) {
    this.node = node;
    this.render = null;
    this.actions = [];
    this.timer = null;
    node.setAttribute("aria-live", "polite");
    i18n.onChange(() => this.draw());
  }

  static at(id) {
    return new Feedback($(id));
  }

  // actions: [{ key (i18n), run }], shown as buttons after the text.
  error(render, actions = []) {
    this.set("error", render, actions);
  }

  info(render, actions = []) {
    this.set("info", render, actions);
  }

  pending(render, actions = []) {
    this.set("pending", render, actions);
  }

  confirm(render) {
    this.set("info", render, []);
    this.timer = window.setTimeout(() => this.clear(), CONFIRMATION_MS);
  }

  set(tone, render, actions) {
    window.clearTimeout(this.timer);
    this.tone = tone;
    this.render = render;
    this.actions = actions;
    this.draw();
  }

  clear() {
    this.set("info", null, []);
  }

  draw() {
    const text = this.render ? this.render() : "";
    const buttons = this.actions.map(({ key, run }) => el("button", { type: "button", class: "link-button feedback-action", text: t(key), onclick: run }));
    this.node.replaceChildren(el("span", { class: "feedback-text", text }), ...(buttons.length ? [" ", ...buttons] : []));
    this.node.hidden = !text;
    this.node.classList.toggle("error-text", this.tone === "error");
    this.node.classList.toggle("info-text", this.tone === "info");
    this.node.classList.toggle("pending-text", this.tone === "pending");
  }
}
