// The selected device's images: several chosen or dropped at once, each
// previewed and checked by its first bytes, uploaded one after the other
// with progress (within the relay's limit as the host tells it, said
// before sending, with an offer to shrink a picture that is larger), the
// stored list with the thumbnails this browser kept, delete one (with
// Undo), clear all and the transfer status. A file that cannot go out, or
// fails, is named; the batch goes on with the next and ends with a line for
// every file.

import * as api from "../api.js";
import { $, el, Feedback, shown } from "./common.js";
import { formatBytes, formatLimit, i18n, t, tn } from "../i18n.js";
import { checkFile } from "../image-type.js";
import { panel } from "../panel.js";
import { previewOf, shrunk } from "../pictures.js";
import { dropThumbnail, dropThumbnails, keepThumbnail, thumbnailsOf } from "../thumbnails.js";
import { removeWithUndo } from "../undo.js";

// Why a chosen file cannot be sent, or "" when it can.
export function problemOf(entry) {
  if (entry.problem === "empty" || entry.problem === "unreadable") return entry.problem;
  if (entry.file.size > api.relayLimits.request) return "tooLarge";
  return entry.problem || "";
}

// A file's name and size and the relay's limit, for the sentences about it.
function fileVars(file) {
  return { name: file.name, size: formatBytes(file.size), limit: formatLimit(api.relayLimits.request) };
}

export function problemSentence(entry) {
  const problem = problemOf(entry);
  return problem ? t("images.problem." + problem, fileVars(entry.file)) : "";
}

export const images = {
  name: "images",
  uploading: false,
  list: [],
  transfer: null,
  queue: [], // { file, preview, type, problem } in the order chosen
  results: [], // { name, ok, text } of the last batch
  hidden: new Set(), // names deleted, waiting for their Undo to run out
  thumbnails: new Map(),

  init() {
    this.feedback = Feedback.at("images-feedback");
    this.listFeedback = Feedback.at("image-list-feedback");
    $("image-file").addEventListener("change", () => this.choose([...$("image-file").files]));
    const zone = $("image-form");
    zone.addEventListener("dragover", (event) => {
      event.preventDefault();
      zone.classList.add("dropping");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("dropping"));
    zone.addEventListener("drop", (event) => {
      event.preventDefault();
      zone.classList.remove("dropping");
      if (panel.ip && !this.uploading) this.choose([...(event.dataTransfer?.files || [])]);
    });
    $("image-form").addEventListener("submit", (event) => {
      event.preventDefault();
      this.upload();
    });
    const dialog = $("clear-dialog");
    $("image-clear").addEventListener("click", () => dialog.showModal());
    dialog.addEventListener("close", () => {
      if (dialog.returnValue === "confirm") this.clear();
    });
    i18n.onChange(() => {
      this.renderQueue();
      this.render();
    });
  },

  reset() {
    this.list = [];
    this.transfer = null;
    this.thumbnails = new Map();
    this.hidden = new Set();
    this.results = [];
    this.renderResults();
    this.clearQueue();
    this.progress(null);
    this.feedback.clear();
    this.listFeedback.clear();
    this.render();
  },

  async load(generation) {
    const thumbnails = thumbnailsOf(panel.deviceId);
    try {
      const reply = await panel.read(generation, "/api/transfer_status");
      if (!reply) return;
      const data = reply.data && typeof reply.data === "object" ? reply.data : {};
      this.transfer = data;
      this.list = Array.isArray(data.images) ? data.images : [];
      this.listFeedback.clear();
      panel.section("status")?.imagesCounted(this.list.length);
    } catch (error) {
      // The panel's banner speaks for a device that does not answer.
      if (panel.current(generation) && error.kind !== "cancelled" && !(api.unreachable(error) && error.verdict !== "online")) {
        this.listFeedback.error(
          () => api.describe(error, "device"),
          api.retryable(error) ? [{ key: "call.retry", run: () => this.load(panel.generation) }] : [],
        );
      }
    }
    const kept = await thumbnails;
    if (!panel.current(generation)) return;
    this.thumbnails = kept;
    this.render();
  },

  draw() {
    $("image-upload").disabled = this.uploading || !panel.usable();
    this.render();
  },

  render() {
    const shownList = this.list.filter((image) => !this.hidden.has(image && typeof image === "object" ? image.name : image));
    const items = shownList.map((image) => {
      const entry = image && typeof image === "object" ? image : { name: image };
      const name = typeof entry.name === "string" ? entry.name : shown(entry.name);
      const meta = [Number.isFinite(entry.size) ? formatBytes(entry.size) : "", typeof entry.type === "string" ? entry.type : ""].filter(Boolean).join(" · ");
      const thumbnail = this.thumbnails.get(name);
      return el(
        "li",
        { class: "image-item" },
        thumbnail ? el("img", { class: "image-thumb", src: thumbnail, alt: "" }) : null,
        el("span", { class: "image-name", text: name }),
        el("span", { class: "image-meta", text: meta }),
        el("button", {
          type: "button",
          class: "link-button danger-link",
          text: t("images.delete"),
          "aria-label": t("images.deleteLabel", { name }),
          disabled: !panel.usable(),
          dataset: { image: name },
          onclick: () => this.remove(name),
        }),
      );
    });
    $("image-list").replaceChildren(...items);
    $("image-none").hidden = items.length > 0 || this.transfer === null;
    $("image-clear").disabled = !panel.usable() || items.length === 0;
    const transfer = this.transfer;
    let line = "";
    if (transfer) {
      const parts = [];
      if (typeof transfer.busy === "boolean") parts.push(t(transfer.busy ? "images.busy" : "images.idle"));
      if (Number.isFinite(transfer.received)) parts.push(t("images.received", { size: formatBytes(transfer.received) }));
      if (Number.isFinite(transfer.used_bytes) && Number.isFinite(transfer.capacity_bytes)) {
        parts.push(t("images.storage", { used: formatBytes(transfer.used_bytes), capacity: formatBytes(transfer.capacity_bytes) }));
      }
      const known = ["busy", "received", "images", "uploads", "used_bytes", "capacity_bytes"];
      for (const [key, value] of Object.entries(transfer)) {
        if (!known.includes(key)) parts.push(`${key}: ${shown(value)}`);
      }
      line = parts.join(" · ");
    }
    $("transfer-status").textContent = line ? t("images.transfer") + line : "";
  },

  // The files chosen or dropped, previewed; each too large one is said at
  // once, not after a wasted upload, with an offer to shrink it.
  async choose(files) {
    this.progress(null);
    this.feedback.clear();
    this.results = [];
    this.renderResults();
    const queue = files.map((file) => ({ file, preview: "", type: "", problem: "", checked: this.check(file) }));
    this.queue = queue;
    this.renderQueue();
    await Promise.all([
      ...queue.map(async (entry) => {
        await entry.checked;
        // Only a picture is worth decoding for a preview.
        if (!entry.problem) entry.preview = await previewOf(entry.file);
      }),
      // Files chosen before the host told its limits are judged again by them.
      api.limitsKnown(),
    ]);
    if (this.queue === queue) this.renderQueue();
  },

  // Fills in what the file is: its type by its first bytes, or its problem.
  check(file) {
    return checkFile(file).then((verdict) => {
      const entry = this.queue.find((item) => item.file === file);
      if (!entry) return;
      entry.type = verdict.type || "";
      entry.problem = verdict.problem || "";
    });
  },

  clearQueue() {
    this.queue = [];
    $("image-file").value = "";
    this.feedback.clear();
    this.renderQueue();
  },

  tooLarge() {
    return this.queue.find((entry) => entry.file.size > api.relayLimits.request) || null;
  },

  renderQueue() {
    const count = this.queue.length;
    const first = this.queue[0];
    $("image-file-name").textContent =
      count === 0 ? t("images.noFile") : count === 1 ? `${first.file.name} (${formatBytes(first.file.size)})` : tn("images.chosen", count);
    $("image-queue").replaceChildren(
      ...this.queue.map((entry) => {
        const problem = problemSentence(entry);
        return el(
          "li",
          { class: "image-item" + (problem ? " refused" : "") },
          entry.preview ? el("img", { class: "image-thumb", src: entry.preview, alt: t("images.previewOf", { name: entry.file.name }) }) : null,
          el("span", { class: "image-name", text: entry.file.name }),
          el("span", { class: "image-meta", text: formatBytes(entry.file.size) }),
          problem ? el("span", { class: "image-problem error-text", text: problem }) : null,
        );
      }),
    );
    const big = this.tooLarge();
    if (big) {
      // Only a picture the browser can read can be made smaller here.
      const offer = big.preview ? [{ key: "images.shrink", run: () => this.shrink(big) }] : [];
      this.feedback.error(() => t("images.tooLarge", fileVars(big.file)), offer);
      return;
    }
    const refused = this.queue.find((entry) => problemOf(entry));
    if (refused) this.feedback.error(() => problemSentence(refused));
    else if (this.feedback.tone === "error") this.feedback.clear();
  },

  renderResults() {
    $("image-results").replaceChildren(
      ...this.results.map((result) =>
        el(
          "li",
          { class: result.ok ? "result-ok" : "result-failed" },
          el("span", { class: "result-name", text: result.name }),
          " ",
          el("span", { text: result.text() }),
        ),
      ),
    );
    $("image-results").hidden = this.results.length === 0;
  },

  async shrink(entry) {
    this.feedback.pending(() => t("images.shrinking", { name: entry.file.name }));
    const smaller = await shrunk(entry.file, api.relayLimits.request);
    if (!this.queue.includes(entry)) return;
    if (!smaller) {
      this.feedback.error(() => t("images.cannotShrink", fileVars(entry.file)));
      return;
    }
    entry.file = smaller;
    entry.type = "image/jpeg";
    entry.problem = "";
    this.feedback.clear();
    this.renderQueue();
    if (!this.tooLarge()) this.feedback.confirm(() => t("images.shrunk", { name: smaller.name, size: formatBytes(smaller.size) }));
  },

  progress(fraction, storing = false, step = null) {
    const area = $("upload-progress");
    const bar = $("upload-bar");
    area.classList.toggle("idle", fraction === null);
    if (fraction === null) {
      bar.value = 0;
      $("upload-label").textContent = "";
      return;
    }
    const percent = Math.round(fraction * 100);
    bar.value = percent;
    const label = storing ? t("images.storing") : t("images.sending", { percent });
    $("upload-label").textContent = step ? `${t("images.step", step)} ${label}` : label;
  },

  async upload() {
    if (this.uploading) return;
    if (this.queue.length === 0) {
      this.feedback.error(() => t("images.pickFirst"));
      return;
    }
    await Promise.all([...this.queue.map((entry) => entry.checked), api.limitsKnown()]);
    const generation = panel.generation;
    const deviceId = panel.deviceId;
    const ip = panel.ip;
    const queue = [...this.queue];
    const sendable = queue.filter((entry) => !problemOf(entry));
    if (sendable.length === 0) return this.renderQueue();
    this.uploading = true;
    this.draw();
    this.feedback.clear();
    const results = [];
    for (const entry of queue) {
      const name = entry.file.name;
      if (problemOf(entry)) {
        results.push({ entry, name, ok: false, again: false, text: () => problemSentence(entry) });
        continue;
      }
      const index = sendable.indexOf(entry);
      const step = sendable.length > 1 ? { index: index + 1, count: sendable.length } : null;
      this.progress(0, false, step);
      try {
        // Once the last byte has left, the device still has to store it.
        await api.uploadFile(ip, entry.file, entry.type, (fraction) => this.progress(fraction, fraction >= 1, step));
        results.push({ entry, name, ok: true, text: () => t("images.result.sent") });
        await keepThumbnail(deviceId, name, entry.preview);
      } catch (error) {
        results.push({ entry, name, ok: false, again: api.retryable(error), text: () => api.describe(error, "device") });
      }
    }
    this.uploading = false;
    this.progress(null);
    if (!panel.current(generation)) return;
    this.finished(results);
    this.draw();
    await this.load(generation);
  },

  // One line per file when anything went wrong; a short confirmation when
  // all went out. What can be sent again stays chosen.
  finished(results) {
    const sent = results.filter((result) => result.ok);
    const failed = results.filter((result) => !result.ok);
    if (failed.length === 0) {
      const name = sent[0].name;
      this.clearQueue();
      this.results = [];
      this.renderResults();
      this.feedback.confirm(() => (sent.length === 1 ? t("images.done", { name }) : tn("images.doneMany", sent.length)));
      return;
    }
    this.results = results;
    this.renderResults();
    this.queue = failed.filter((result) => result.again).map((result) => result.entry);
    $("image-file").value = "";
    this.renderQueue();
    const again = this.queue.length ? [{ key: "images.retryFailed", run: () => this.upload() }] : [];
    const summary = () => (results.length === 1 ? `${failed[0].name}: ${failed[0].text()}` : t("images.partial", { sent: sent.length, count: results.length }));
    this.feedback.error(summary, again);
  },

  // The image leaves the list at once; the device deletes it once the
  // Undo has run out. Focus goes to the next image's button, else the
  // previous one's, else the upload.
  remove(name) {
    const generation = panel.generation;
    const deviceId = panel.deviceId;
    const buttons = () => [...$("image-list").querySelectorAll("button[data-image]")];
    const at = buttons().findIndex((button) => button.dataset.image === name);
    removeWithUndo({
      message: () => t("images.deleting", { name: shown(name) }),
      hide: () => {
        this.hidden.add(name);
        this.render();
      },
      restore: () => {
        this.hidden.delete(name);
        this.render();
        return buttons().find((button) => button.dataset.image === name);
      },
      focusAfter: () => {
        const left = buttons();
        return left[Math.min(at, left.length - 1)] || $("image-list-title");
      },
      commit: async () => {
        if (!panel.current(generation)) return;
        await this.change("/api/delete_image", { name }, [], () => t("images.deleted", { name: shown(name) }));
        this.hidden.delete(name);
        if (!this.list.some((entry) => entry && entry.name === name)) dropThumbnail(deviceId, name);
        this.render();
      },
    });
  },

  async clear() {
    await this.change("/api/clear_images", {}, [$("image-clear")], () => t("images.cleared"));
    if (this.list.length === 0) dropThumbnails(panel.deviceId);
  },

  async change(path, json, controls, confirmation) {
    const generation = panel.generation;
    await panel.act({ path, json, controls, feedback: this.listFeedback, confirm: () => confirmation });
    if (panel.current(generation)) await this.load(generation);
  },
};
