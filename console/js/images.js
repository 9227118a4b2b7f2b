// The selected device's images: upload with progress (within the relay's
// 3 MiB limit, said before sending), the stored list, delete one, clear all
// and the transfer status.

import * as api from "./api.js";
import { $, el, Feedback, shown } from "./dom.js";
import { formatBytes, i18n, t } from "./i18n.js";
import { panel } from "./panel.js";

export const images = {
  uploading: false,
  list: [],
  transfer: null,

  init() {
    this.feedback = Feedback.at("images-feedback");
    this.listFeedback = Feedback.at("image-list-feedback");
    $("image-file").addEventListener("change", () => this.checkFile());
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
      if (!this.file()) $("image-file-name").textContent = t("images.noFile");
      this.render();
    });
  },

  reset() {
    this.list = [];
    this.transfer = null;
    $("image-file").value = "";
    $("image-file-name").textContent = t("images.noFile");
    this.progress(null);
    this.feedback.clear();
    this.listFeedback.clear();
    this.render();
  },

  async load(generation) {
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
    this.render();
  },

  render() {
    const items = this.list.map((image) => {
      const entry = image && typeof image === "object" ? image : { name: image };
      const name = typeof entry.name === "string" ? entry.name : shown(entry.name);
      const meta = [Number.isFinite(entry.size) ? formatBytes(entry.size) : "", typeof entry.type === "string" ? entry.type : ""].filter(Boolean).join(" · ");
      return el(
        "li",
        { class: "image-item" },
        el("span", { class: "image-name", text: name }),
        el("span", { class: "image-meta", text: meta }),
        el("button", {
          type: "button",
          class: "link-button danger-link",
          text: t("images.delete"),
          "aria-label": t("images.deleteLabel", { name }),
          disabled: !panel.ip,
          onclick: (event) => this.remove(entry.name, event.currentTarget),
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

  file() {
    const files = $("image-file").files;
    return files && files.length ? files[0] : null;
  },

  // Said as soon as the file is chosen, not after a wasted upload.
  checkFile() {
    const file = this.file();
    $("image-file-name").textContent = file ? `${file.name} (${formatBytes(file.size)})` : t("images.noFile");
    this.progress(null);
    if (file && file.size > api.MAX_LAN_BODY) {
      this.feedback.error(() => t("images.tooLarge", { size: formatBytes(file.size) }));
      return false;
    }
    this.feedback.clear();
    return true;
  },

  progress(fraction, storing = false) {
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
    $("upload-label").textContent = storing ? t("images.storing") : t("images.sending", { percent });
  },

  async upload() {
    if (this.uploading) return;
    const file = this.file();
    if (!file) {
      this.feedback.error(() => t("images.pickFirst"));
      return;
    }
    if (!this.checkFile()) return;
    const generation = panel.generation;
    this.uploading = true;
    $("image-upload").disabled = true;
    this.progress(0);
    try {
      // Once the last byte has left, the device still has to store it.
      await api.uploadFile(panel.ip, file, (fraction) => this.progress(fraction, fraction >= 1));
      const name = file.name;
      this.feedback.info(() => t("images.done", { name }));
      $("image-file").value = "";
      $("image-file-name").textContent = t("images.noFile");
    } catch (error) {
      this.feedback.error(() => api.describe(error, "device"));
    } finally {
      this.uploading = false;
      $("image-upload").disabled = !panel.ip;
      this.progress(null);
    }
    if (panel.current(generation)) await this.load(generation);
  },

  remove(name, button) {
    return this.change("/api/delete_image", { name }, [button], () => t("images.deleted", { name: shown(name) }));
  },

  clear() {
    return this.change("/api/clear_images", {}, [$("image-clear")], () => t("images.cleared"));
  },

  async change(path, json, controls, confirmation) {
    const generation = panel.generation;
    await panel.act({ path, json, controls, feedback: this.listFeedback, confirm: () => confirmation });
    if (panel.current(generation)) await this.load(generation);
  },
};
