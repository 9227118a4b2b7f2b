// The selected device's images: several chosen or dropped at once, each
// previewed, uploaded one after the other with progress (within the relay's
// 3 MiB limit, said before sending, with an offer to shrink a picture that
// is larger), the stored list with the thumbnails this browser kept, delete
// one, clear all and the transfer status.

import * as api from "./api.js";
import { $, el, Feedback, shown } from "./dom.js";
import { formatBytes, i18n, t, tn } from "./i18n.js";
import { panel } from "./panel.js";
import { previewOf, shrunk } from "./pictures.js";
import { dropThumbnail, dropThumbnails, keepThumbnail, thumbnailsOf } from "./thumbnails.js";

export const images = {
  uploading: false,
  list: [],
  transfer: null,
  queue: [], // { file, preview } in the order chosen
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
    } catch (error) {
      // The panel's offline banner speaks for a device that does not answer.
      if (panel.current(generation) && !api.unreachable(error)) this.listFeedback.error(() => api.describe(error, "device"));
    }
    const kept = await thumbnails;
    if (!panel.current(generation)) return;
    this.thumbnails = kept;
    this.render();
  },

  render() {
    const items = this.list.map((image) => {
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
          disabled: !panel.ip,
          onclick: (event) => this.remove(name, event.currentTarget),
        }),
      );
    });
    $("image-list").replaceChildren(...items);
    $("image-none").hidden = items.length > 0 || this.transfer === null;
    $("image-clear").disabled = !panel.ip || items.length === 0;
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
    const queue = files.map((file) => ({ file, preview: "" }));
    this.queue = queue;
    this.renderQueue();
    await Promise.all(queue.map(async (entry) => (entry.preview = await previewOf(entry.file))));
    if (this.queue === queue) this.renderQueue();
  },

  clearQueue() {
    this.queue = [];
    $("image-file").value = "";
    this.feedback.clear();
    this.renderQueue();
  },

  tooLarge() {
    return this.queue.find((entry) => entry.file.size > api.MAX_LAN_BODY) || null;
  },

  renderQueue() {
    const count = this.queue.length;
    const first = this.queue[0];
    $("image-file-name").textContent = count === 0 ? t("images.noFile") : count === 1 ? `${first.file.name} (${formatBytes(first.file.size)})` : tn("images.chosen", count);
    $("image-queue").replaceChildren(
      ...this.queue.map((entry) =>
        el(
          "li",
          { class: "image-item" + (entry.file.size > api.MAX_LAN_BODY ? " too-large" : "") },
          entry.preview ? el("img", { class: "image-thumb", src: entry.preview, alt: t("images.previewOf", { name: entry.file.name }) }) : null,
          el("span", { class: "image-name", text: entry.file.name }),
          el("span", { class: "image-meta", text: formatBytes(entry.file.size) }),
        ),
      ),
    );
    const big = this.tooLarge();
    if (!big) {
      if (this.feedback.tone === "error") this.feedback.clear();
      return;
    }
    // Only a picture the browser can read can be made smaller here.
    const offer = big.preview ? [{ key: "images.shrink", run: () => this.shrink(big) }] : [];
    this.feedback.error(() => t("images.tooLarge", { size: formatBytes(big.file.size) }), offer);
  },

  async shrink(entry) {
    this.feedback.pending(() => t("images.shrinking", { name: entry.file.name }));
    const smaller = await shrunk(entry.file, api.MAX_LAN_BODY);
    if (!this.queue.includes(entry)) return;
    if (!smaller) {
      this.feedback.error(() => t("images.cannotShrink", { name: entry.file.name }));
      return;
    }
    entry.file = smaller;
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
    if (this.tooLarge()) return this.renderQueue();
    const generation = panel.generation;
    const deviceId = panel.deviceId;
    const queue = [...this.queue];
    this.uploading = true;
    $("image-upload").disabled = true;
    const sent = [];
    try {
      for (const [index, entry] of queue.entries()) {
        const step = queue.length > 1 ? { index: index + 1, count: queue.length } : null;
        this.progress(0, false, step);
        // Once the last byte has left, the device still has to store it.
        await api.uploadFile(panel.ip, entry.file, (fraction) => this.progress(fraction, fraction >= 1, step));
        sent.push(entry.file.name);
        await keepThumbnail(deviceId, entry.file.name, entry.preview);
      }
      const name = sent[0];
      this.clearQueue();
      this.feedback.confirm(() => (sent.length === 1 ? t("images.done", { name }) : tn("images.doneMany", sent.length)));
    } catch (error) {
      // What went out stays out; the rest can be sent again.
      this.queue = this.queue.filter((entry) => !sent.includes(entry.file.name));
      this.renderQueue();
      this.feedback.error(() => api.describe(error, "device"), [{ key: "call.retry", run: () => this.upload() }]);
    } finally {
      this.uploading = false;
      $("image-upload").disabled = !panel.ip;
      this.progress(null);
    }
    if (panel.current(generation)) await this.load(generation);
  },

  async remove(name, button) {
    await this.change("/api/delete_image", { name }, [button], () => t("images.deleted", { name: shown(name) }));
    if (!this.list.some((entry) => entry && entry.name === name)) dropThumbnail(panel.deviceId, name);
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
