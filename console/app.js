// Tavix LAN Control console: the entry module.
//
// bootstrap.js runs before this file: it sets window.TAVIX_LOCAL and wraps
// window.fetch so that every same-origin /api/ call carries the session
// token. Each part of the page lives in its own module under js/; the
// device panel's sections under js/sections/.

import { account } from "./js/account.js";
import { readLimits } from "./js/api.js";
import { bulk } from "./js/bulk.js";
import { checkAll, deviceList } from "./js/devices.js";
import { discovery } from "./js/discovery.js";
import { hostList } from "./js/host-list.js";
import { i18n } from "./js/i18n.js";
import { panel } from "./js/panel.js";
import { brightness } from "./js/sections/brightness.js";
import { clock } from "./js/sections/clock.js";
import { config } from "./js/sections/config.js";
import { display } from "./js/sections/display.js";
import { find } from "./js/sections/find.js";
import { images } from "./js/sections/images.js";
import { power } from "./js/sections/power.js";
import { status } from "./js/sections/status.js";
import { wifi } from "./js/sections/wifi.js";
import { about, connection, exit, keepalive, menu, network } from "./js/session.js";
import { store } from "./js/store.js";
import { updates } from "./js/updates.js";

// In the page's order.
const SECTIONS = [status, brightness, display, power, clock, find, images, config, wifi];

function start() {
  const local = window.TAVIX_LOCAL || {};
  store.load(local.legacyDevices);
  i18n.init();
  connection.init();
  keepalive.init();
  menu.init();
  exit.init();
  deviceList.init();
  bulk.init();
  discovery.init();
  panel.init();
  for (const section of SECTIONS) panel.add(section);
  account.init();
  updates.init();
  about.init();
  network.init();
  // The host's limits, once; the host's list replaces the cached one, then
  // every device is looked at once, and the list read again whenever the
  // host was started anew.
  if (connection.usable) {
    readLimits();
    store.sync().then(() => checkAll(store.devices));
  }
  connection.onRenew(() => store.sync().then(() => hostList.flush()));
}

start();
