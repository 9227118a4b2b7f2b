// Tavix LAN Control console: the entry module.
//
// bootstrap.js runs before this file: it sets window.TAVIX_LOCAL and wraps
// window.fetch so that every same-origin /api/ call carries the session
// token. Each part of the page lives in its own module under js/.

import { account } from "./js/account.js";
import { bulk } from "./js/bulk.js";
import { deviceList } from "./js/devices.js";
import { discovery } from "./js/discovery.js";
import { i18n } from "./js/i18n.js";
import { images } from "./js/images.js";
import { panel } from "./js/panel.js";
import { about, connection, exit, keepalive, network } from "./js/session.js";
import { store } from "./js/store.js";
import { updates } from "./js/updates.js";
import { wifi } from "./js/wifi.js";

function start() {
  const local = window.TAVIX_LOCAL || {};
  store.load(local.legacyDevices);
  i18n.init();
  connection.init();
  keepalive.init();
  exit.init();
  deviceList.init();
  bulk.init();
  discovery.init();
  panel.init();
  panel.add(images);
  panel.add(wifi);
  account.init();
  updates.init();
  about.init();
  network.init();
}

start();
