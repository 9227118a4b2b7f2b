// Taking something away that the person may want back (forgetting a
// device, deleting an image): it leaves the view at once, and is removed
// for real only after UNDO_MS, while a line at the foot of the page says
// what went, with Undo. Undo puts it back and focus with it. A page that is
// closed meanwhile carries the removal out first.

import { el } from "./dom.js";
import { i18n, t } from "./i18n.js";

export const UNDO_MS = 10 * 1000;

const pending = new Set();
let bound = false;

function area() {
  return document.getElementById("undo-area");
}

// message(): the line's text, in the page's language at each drawing.
// hide(): takes the thing out of the view. restore(): back into the view
// (returns the element to focus, if any). commit(): the removal itself,
// may be async. focusAfter(): where focus goes once it is gone (returns an
// element); without one, to the Undo button.
export function removeWithUndo({ message, hide, restore, commit, focusAfter = () => null }) {
  if (!bound) {
    bound = true;
    window.addEventListener("pagehide", () => {
      for (const entry of [...pending]) entry.finish();
    });
  }
  const text = el("span", { class: "undo-text" });
  const button = el("button", { type: "button", class: "button small" });
  const row = el("div", { class: "undo-item" }, text, " ", button);
  const draw = () => {
    text.textContent = message();
    button.textContent = t("undo.undo");
  };
  const entry = {
    done: false,
    finish() {
      if (this.done) return;
      this.close();
      commit();
    },
    undo() {
      if (this.done) return;
      this.close();
      const back = restore();
      back?.focus?.();
    },
    close() {
      this.done = true;
      window.clearTimeout(this.timer);
      pending.delete(this);
      row.remove();
      area().hidden = area().childElementCount === 0;
    },
  };
  button.addEventListener("click", () => entry.undo());
  i18n.onChange(() => !entry.done && draw());
  draw();
  hide();
  area().append(row);
  area().hidden = false;
  pending.add(entry);
  entry.timer = window.setTimeout(() => entry.finish(), UNDO_MS);
  (focusAfter() || button).focus();
  return entry;
}
