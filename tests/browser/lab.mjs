// What the lab's browser tests share: one world of simulated devices per
// test file, a browser, and the steps a person takes on the console page.
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser } from './helpers.mjs';
import { startWorld } from './world.mjs';

// Starts the world before the file's tests and ends it after them.
export function labSuite(config) {
  const lab = { world: null, browser: null };
  before(async () => {
    lab.world = await startWorld({ lab: config });
    if (!lab.world.unavailable) lab.browser = await launchBrowser();
  });
  after(async () => {
    await lab.browser?.close();
    if (!lab.world?.unavailable) await lab.world?.stop();
  });
  // Every test skips, saying why, where the lab cannot be built.
  lab.test = (name, body) =>
    test(name, async (t) => {
      if (lab.world.unavailable) return t.skip(`LAN lab: ${lab.world.unavailable}`);
      await body(t);
    });
  lab.openConsole = (context, options) => openConsole(lab.world, context, options);
  return lab;
}

export async function openConsole(world, context, { locale = 'en' } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', async (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  await context.addInitScript((chosen) => {
    if (!localStorage.getItem('tavixLocale')) localStorage.setItem('tavixLocale', chosen);
  }, locale);
  await page.goto(world.url + 'control/');
  await connected(page);
  return { page, problems };
}

export const connected = (page) => page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');

export const item = (page, id) => page.locator(`#device-list li[data-device-id="${id}"]`);

export async function findDevices(page) {
  const answered = page.waitForResponse((r) => r.url().includes('/api/local/discovery?') || r.url().endsWith('/api/local/discovery'), { timeout: 30000 });
  await page.click('#find-devices');
  const reply = await answered;
  await page.waitForFunction(() => document.getElementById('discovery-progress').classList.contains('idle'));
  return reply;
}

export async function select(page, device) {
  await item(page, device.device_id).locator('.device-select').click();
  await page.waitForFunction((id) => document.getElementById('panel-id').textContent === id, device.device_id);
  // The slider stays disabled until the device's brightness is known.
  await page.waitForFunction(() => !document.getElementById('brightness').disabled);
}

export async function rename(page, device, name) {
  await item(page, device.device_id).locator('[data-action="rename"]').click();
  await page.fill('#rename-input', name);
  await page.press('#rename-input', 'Enter');
}

export function screenshotDir() {
  const dir = path.join(process.env.TAVIX_BUILD_DIR || '.', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
