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

// Key/value rows for the fields of an object that a section does not use
// itself, so nothing a device says is hidden.
export function extras(container, object, known) {
  container.replaceChildren();
  if (!object || typeof object !== "object" || Array.isArray(object)) return;
  const rows = Object.entries(object).filter(([key]) => !known.includes(key));
  if (rows.length === 0) return;
  container.append(
    el("dl", { class: "extras", "aria-label": t("panel.other") }, rows.map(([key, value]) => el("div", {}, el("dt", { text: key }), el("dd", { text: shown(value) })))),
  );
}

// A line under a control that says how its last action went: an error in
// plain words, or a short confirmation. It draws itself again when the
// language changes.
export class Feedback {
  constructor(node) {
    this.node = node;
    this.render = null;
    node.setAttribute("aria-live", "polite");
    i18n.onChange(() => this.draw());
  }

  static at(id) {
    return new Feedback($(id));
  }

  error(render) {
    this.set("error", render);
  }

  info(render) {
    this.set("info", render);
  }

  set(tone, render) {
    this.tone = tone;
    this.render = render;
    this.draw();
  }

  clear() {
    this.render = null;
    this.draw();
  }

  draw() {
    const text = this.render ? this.render() : "";
    this.node.textContent = text;
    this.node.hidden = !text;
    this.node.classList.toggle("error-text", this.tone === "error");
    this.node.classList.toggle("info-text", this.tone !== "error");
  }
}
