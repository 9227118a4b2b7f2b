// The device list: the legacy devices the host imported, the devices found
// by discovery and those remembered from earlier visits (all kept in the
// store), each with its liveness and last answer, and renaming.

import { callDevice, checkStatus } from "./device-call.js";
import { describe } from "./api.js";
import { $, el, Feedback } from "./dom.js";
import { i18n, t } from "./i18n.js";
import { listTools } from "./list-tools.js";
import { runQueue } from "./list.js";
import { MAX_NAME, store } from "./store.js";
import { removeWithUndo } from "./undo.js";

const NAME_LOOKUPS_AT_ONCE = 4;
const STATUS_CHECKS_AT_ONCE = 4;

export function displayName(device) {
  return device.name || device.device_name || device.legacy_name || device.device_id;
}

// The devices' own names, asked after a discovery; a few at a time so a big
// list does not flood the host with relays.
export async function lookUpNames(devices) {
  const queue = devices.filter((device) => device.local_ip);
  const worker = async () => {
    for (let device = queue.shift(); device; device = queue.shift()) {
      try {
        const { data } = await callDevice(device, "/api/v3").done;
        if (data && typeof data.name === "string" && data.name) store.setDeviceName(device.device_id, data.name);
      } catch (_) {
        // Older firmware without /api/v3: the list shows the ID instead.
      }
    }
  };
  await Promise.all(Array.from({ length: NAME_LOOKUPS_AT_ONCE }, worker));
}

// When the page opens: is each listed device there? One light status read
// each, a few at a time; only a device that does not answer it gets the
// full probe (which tells slow from gone).
export function checkAll(devices) {
  return runQueue(
    devices.filter((device) => device.local_ip),
    checkStatus,
    STATUS_CHECKS_AT_ONCE,
  );
}

// ------------------------------------------------------------ the list

// "Online · last seen 10:32" for one device.
function livenessLine(device) {
  const state = store.liveness(device.device_id);
  const parts = [t("live." + state)];
  if (device.seen_at) parts.push(t("live.seen", { time: seenAt(device.seen_at) }));
  return el("span", { class: "liveness live-" + state }, el("span", { class: "live-dot", "aria-hidden": "true" }), parts.join(" · "));
}

export function seenAt(ms) {
  const when = new Date(ms);
  const today = new Date().toDateString() === when.toDateString();
  return today ? when.toLocaleTimeString(i18n.locale, { hour12: false }) : when.toLocaleString(i18n.locale, { hour12: false });
}

export const deviceList = {
  editing: "",
  grouping: "", // the device whose groups are being changed
  draft: null, // the rename field's text, kept while the list redraws
  hidden: new Set(), // forgotten, waiting for their Undo to run out

  init() {
    this.renameFeedback = Feedback.at("rename-feedback");
    listTools.init(displayName);
    listTools.onChange(() => this.render());
    store.subscribe(() => {
      this.refused();
      this.render();
    });
    i18n.onChange(() => this.render());
    this.render();
  },

  render() {
    const list = $("device-list");
    const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.focusKey : "";
    const listed = store.devices.filter((device) => !this.hidden.has(device.device_id));
    const shown = listTools.shown(listed);
    list.replaceChildren(...shown.map((device) => this.item(device)));
    // While the host's list is read, the cached one may still change.
    list.setAttribute("aria-busy", String(Boolean(store.syncing)));
    $("device-empty").hidden = listed.length > 0;
    if (focused) {
      const again = list.querySelector(`[data-focus-key="${CSS.escape(focused)}"]`);
      if (again) again.focus();
    }
  },

  item(device) {
    const id = device.device_id;
    const selected = id === store.selectedId;
    const badges = [];
    if (store.foundNow.has(id)) badges.push(el("span", { class: "badge badge-ok", text: t("devices.foundNow") }));
    else if (device.legacy_name && !device.seen_at) badges.push(el("span", { class: "badge", text: t("devices.legacy") }));
    if (!device.local_ip) badges.push(el("span", { class: "badge badge-warn", text: t("devices.noAddress") }));
    const name = displayName(device);
    // The device's own name too, when a local one hides it.
    const own =
      device.device_name && device.device_name !== name ? el("span", { class: "device-own", text: t("devices.ownName", { name: device.device_name }) }) : null;
    const select = el(
      "button",
      {
        type: "button",
        class: "device-select",
        "aria-current": selected ? "true" : "false",
        dataset: { focusKey: "select:" + id, deviceId: id },
        onclick: () => {
          store.select(id);
          // Stacked on a narrow screen, the panel is out of sight below the list.
          if (window.matchMedia("(max-width: 900px)").matches) $("panel").scrollIntoView({ block: "start" });
        },
      },
      el("span", { class: "device-name", text: name }),
      own,
      el("span", { class: "device-meta", text: device.local_ip ? `${id} · ${device.local_ip}` : id }),
      livenessLine(device),
      badges.length ? el("span", { class: "badges" }, badges) : null,
    );
    const chosen = el("input", {
      type: "checkbox",
      class: "device-choose",
      "aria-label": t("bulk.choose", { name }),
      dataset: { focusKey: "choose:" + id },
      disabled: !device.local_ip,
      onchange: (event) => store.choose(id, event.target.checked),
    });
    chosen.checked = store.chosen.has(id);
    const actions = el(
      "div",
      { class: "device-actions" },
      el("button", {
        type: "button",
        class: "link-button",
        text: t("devices.rename"),
        "aria-label": `${t("devices.rename")}: ${name}`,
        dataset: { focusKey: "rename:" + id, action: "rename" },
        onclick: () => {
          this.editing = id;
          this.draft = null;
          this.render();
          const input = $("rename-input");
          if (input) {
            input.focus();
            input.select();
          }
        },
      }),
      el("button", {
        type: "button",
        class: "link-button",
        text: t("groups.edit"),
        "aria-label": `${t("groups.edit")}: ${name}`,
        "aria-expanded": this.grouping === id ? "true" : "false",
        dataset: { focusKey: "groups:" + id, action: "groups" },
        onclick: () => {
          this.grouping = this.grouping === id ? "" : id;
          this.render();
          $("group-new")?.focus();
        },
      }),
      el("button", {
        type: "button",
        class: "link-button danger-link",
        text: t("devices.forget"),
        "aria-label": `${t("devices.forget")}: ${name}`,
        dataset: { action: "forget", focusKey: "forget:" + id },
        onclick: () => this.forget(device),
      }),
    );
    const item = el(
      "li",
      { class: "device-item" + (selected ? " selected" : ""), dataset: { deviceId: id } },
      el("div", { class: "device-row" }, el("label", { class: "device-choose-target" }, chosen), select),
      actions,
    );
    if (device.groups.length) item.append(el("p", { class: "device-groups small", text: t("groups.of", { groups: device.groups.join(", ") }) }));
    if (this.editing === id) item.append(this.renameForm(device));
    if (this.grouping === id) item.append(this.groupsForm(device));
    return item;
  },

  // The device leaves the list at once and is forgotten once the Undo has
  // run out; focus goes to the next device, else the previous, else the
  // search button.
  forget(device) {
    const id = device.device_id;
    const name = displayName(device);
    const wasSelected = store.selectedId === id;
    const rows = () => [...$("device-list").querySelectorAll("li[data-device-id]")];
    const at = rows().findIndex((row) => row.dataset.deviceId === id);
    removeWithUndo({
      message: () => t("devices.forgetting", { name }),
      hide: () => {
        this.hidden.add(id);
        store.choose(id, false);
        if (wasSelected) store.select("");
        else this.render();
      },
      restore: () => {
        this.hidden.delete(id);
        if (wasSelected) store.select(id);
        else this.render();
        return $("device-list").querySelector(`[data-focus-key="${CSS.escape("forget:" + id)}"]`);
      },
      commit: () => {
        this.hidden.delete(id);
        store.forget(id);
      },
      focusAfter: () => {
        const left = rows();
        return left[Math.min(at, left.length - 1)]?.querySelector(".device-select") || $("find-devices");
      },
    });
  },

  // The groups of one device: a box for each group named so far, and a
  // field for a new one.
  groupsForm(device) {
    const id = device.device_id;
    const close = () => {
      this.grouping = "";
      this.render();
      $("device-list")
        .querySelector(`[data-focus-key="${CSS.escape("groups:" + id)}"]`)
        ?.focus();
    };
    const boxes = store.groups
      .sort((a, b) => a.localeCompare(b, i18n.locale))
      .map((group, index) => {
        const box = el("input", { type: "checkbox", id: `group-box-${index}`, value: group, dataset: { focusKey: "group-box:" + group } });
        box.checked = device.groups.includes(group);
        box.addEventListener("change", () => {
          const groups = box.checked ? [...device.groups, group] : device.groups.filter((item) => item !== group);
          store.setGroups(id, groups);
        });
        return el("label", { class: "check-row", for: box.id }, box, el("span", { text: group }));
      });
    const input = el("input", { id: "group-new", type: "text", maxlength: "40", autocomplete: "off", dataset: { focusKey: "group-new" } });
    return el(
      "form",
      {
        class: "groups-form",
        onsubmit: (event) => {
          event.preventDefault();
          const group = input.value.trim();
          if (group) store.setGroups(id, [...device.groups, group]);
          input.value = "";
          $("group-new")?.focus();
        },
        onkeydown: (event) => event.key === "Escape" && close(),
      },
      el("fieldset", { class: "group-boxes" }, el("legend", { text: t("groups.legend", { name: displayName(device) }) }), boxes.length ? boxes : null),
      el("label", { for: "group-new", text: t("groups.new") }),
      el(
        "div",
        { class: "row" },
        input,
        el("button", { type: "submit", class: "button", text: t("groups.add") }),
        el("button", { type: "button", class: "button", text: t("groups.done"), onclick: close }),
      ),
    );
  },

  // A change the host would not keep: said once, beside the list.
  refused() {
    const problem = store.listProblem;
    if (!problem) return;
    store.listProblem = null;
    const device = store.get(problem.change.device_id);
    const name = device ? displayName(device) : problem.change.device_id;
    listTools.feedback.error(() => t("list.refused", { name, reason: describe(problem.error) }));
  },

  renameForm(device) {
    const input = el("input", { id: "rename-input", type: "text", maxlength: String(MAX_NAME), autocomplete: "off", dataset: { focusKey: "rename-input" } });
    input.value = this.draft ?? (device.name || displayName(device));
    input.addEventListener("input", () => (this.draft = input.value));
    // The device keeps a name of its own in its configuration; offered to
    // change too, unticked, since other computers show that one.
    const onDevice = device.device_name && device.local_ip ? el("input", { id: "rename-device", type: "checkbox" }) : null;
    const done = () => {
      this.editing = "";
      this.draft = null;
      this.render();
    };
    return el(
      "form",
      {
        class: "rename-form",
        onsubmit: (event) => {
          event.preventDefault();
          const wanted = input.value;
          const alsoDevice = onDevice && onDevice.checked && wanted.trim();
          this.editing = "";
          this.draft = null;
          store.rename(device.device_id, wanted);
          if (alsoDevice) renameOnDevice(device, wanted.trim());
        },
        onkeydown: (event) => {
          if (event.key === "Escape") done();
        },
      },
      el("label", { for: "rename-input", text: t("devices.nameLabel") }),
      el(
        "div",
        { class: "row" },
        input,
        el("button", { type: "submit", class: "button primary", text: t("devices.save") }),
        el("button", { type: "button", class: "button", text: t("devices.cancel"), onclick: done }),
      ),
      onDevice
        ? el("label", { class: "check-row", for: "rename-device" }, onDevice, el("span", { text: t("devices.renameOnDevice", { name: device.device_name }) }))
        : null,
    );
  },
};

// Sets the device's own name; its answer is the configuration after it.
async function renameOnDevice(device, name) {
  const feedback = deviceList.renameFeedback;
  feedback.pending(() => t("call.pending"));
  try {
    const { data } = await callDevice(device, "/api/config", { method: "POST", json: { name } }).done;
    if (data && typeof data.name === "string") store.setDeviceName(device.device_id, data.name);
    feedback.confirm(() => t("devices.renamedOnDevice", { name }));
  } catch (error) {
    feedback.error(() => describe(error, "device"), [{ key: "call.retry", run: () => renameOnDevice(device, name) }]);
  }
}
