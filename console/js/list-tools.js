// Above the device list: search, the group and state filters, the order,
// "Choose all shown", and the list's export and import as a JSON file.
// The filters belong to this page; the list itself to the store.

import { $, el, Feedback } from "./dom.js";
import { i18n, t, tn } from "./i18n.js";
import { allGroups, exportText, filterDevices, importedFields, parseExport, sortDevices } from "./list.js";
import { store } from "./store.js";

export const listTools = {
  filter: { text: "", group: "", state: "" },
  order: "added",
  nameOf: (device) => device.device_id,
  listeners: [],

  // nameOf: a device's name as the list shows it.
  init(nameOf) {
    this.nameOf = nameOf;
    this.feedback = Feedback.at("list-feedback");
    $("list-search").addEventListener("input", (event) => this.change({ text: event.target.value }));
    $("list-group").addEventListener("change", (event) => this.change({ group: event.target.value }));
    $("list-state").addEventListener("change", (event) => this.change({ state: event.target.value }));
    $("list-sort").addEventListener("change", (event) => {
      this.order = event.target.value;
      this.notify();
    });
    $("choose-shown").addEventListener("click", () => {
      for (const device of this.shown(store.devices)) if (device.local_ip) store.chosen.add(device.device_id);
      store.notify();
    });
    $("list-export").addEventListener("click", () => this.export());
    $("list-import").addEventListener("change", (event) => this.import(event.target));
    store.subscribe(() => this.render());
    i18n.onChange(() => this.render());
    this.render();
  },

  onChange(listener) {
    this.listeners.push(listener);
  },

  notify() {
    for (const listener of this.listeners) listener();
    this.render();
  },

  change(fields) {
    Object.assign(this.filter, fields);
    this.notify();
  },

  // The devices the list shows, in its order.
  shown(devices) {
    const kept = filterDevices(devices, this.filter, (id) => store.liveness(id), this.nameOf);
    return sortDevices(kept, this.order, this.nameOf, i18n.locale);
  },

  filtering() {
    return Boolean(this.filter.text.trim() || this.filter.group || this.filter.state);
  },

  render() {
    const groups = allGroups(store.devices, i18n.locale);
    if (this.filter.group && !groups.includes(this.filter.group)) this.filter.group = "";
    const select = $("list-group");
    select.replaceChildren(el("option", { value: "", text: t("list.groupAll") }), ...groups.map((group) => el("option", { value: group, text: group })));
    select.value = this.filter.group;
    $("list-tools").hidden = store.devices.length === 0;
    const shown = this.shown(store.devices).length;
    $("list-shown").textContent = this.filtering() ? tn("list.shown", shown, { total: store.devices.length }) : "";
    $("choose-shown").disabled = shown === 0;
  },

  export() {
    const blob = new Blob([exportText(store.devices)], { type: "application/json" });
    const link = el("a", { href: URL.createObjectURL(blob), download: "tavix-devices.json", hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  },

  async import(input) {
    const file = input.files && input.files[0];
    input.value = "";
    if (!file) return;
    let text = "";
    try {
      text = await file.text();
    } catch (_) {
      text = "";
    }
    const devices = parseExport(text);
    if (!devices) {
      this.feedback.error(() => t("list.notAList", { file: file.name }));
      return;
    }
    const changed = store.importDevices(devices, importedFields);
    this.feedback.confirm(() => tn("list.imported", changed, { file: file.name }));
  },
};
