// Reach: axe-core finds no violation on any main view (the console with a
// device open, the expired page, the closed page, and the device panel's
// own states: a slow device, the page's menu, an image waiting for its Undo,
// a batch of uploads with refused files, a field out of its limits) in both
// languages, at desktop and phone width and in dark mode; touch targets at
// phone width; the screenshots the README shows.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe } from 'node:test';
import { findDevices, labSuite, screenshotDir, select } from './lab.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');
const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const COUNTER = { address: '192.168.77.11', device_id: 'RS-QVWT4-00AABBCCDD02', name: 'Counter' };
const TOUCH_PX = 44;

const lab = labSuite({ devices: [SHOP, COUNTER] });

async function violations(page) {
  // The page's own policy allows only its own scripts; the test context
  // bypasses it to add axe.
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map(
    (v) =>
      `${v.id}: ${v.nodes
        .map((n) => n.target.join(' '))
        .slice(0, 5)
        .join(' | ')}`,
  );
}

// Controls a finger must hit, smaller than the target size.
function smallTargets(page) {
  return page.evaluate((least) => {
    const small = [];
    for (const node of document.querySelectorAll(
      'button, select, input:not([type="checkbox"]):not([type="file"]), .switch input, label.button, .device-choose-target',
    )) {
      const box = node.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || node.closest('[hidden], dialog:not([open])')) continue;
      if (box.height < least || box.width < least)
        small.push(`${node.id || node.className || node.tagName} ${Math.round(box.width)}x${Math.round(box.height)}`);
    }
    return small;
  }, TOUCH_PX);
}

const VIEWS = [
  { locale: 'en', width: 1280, height: 900, scheme: 'light' },
  { locale: 'zh-CN', width: 1280, height: 900, scheme: 'light' },
  { locale: 'en', width: 390, height: 844, scheme: 'light' },
  { locale: 'zh-CN', width: 390, height: 844, scheme: 'light' },
  { locale: 'en', width: 1280, height: 900, scheme: 'dark' },
  { locale: 'zh-CN', width: 390, height: 844, scheme: 'dark' },
];

describe('reach', () => {
  for (const view of VIEWS) {
    const name = `${view.locale} ${view.width}px ${view.scheme}`;
    lab.test(`axe finds nothing on the main, expired and closed views: ${name}`, async () => {
      const context = await lab.browser.newContext({
        viewport: { width: view.width, height: view.height },
        locale: view.locale,
        colorScheme: view.scheme,
        bypassCSP: true,
      });
      try {
        const { page, problems } = await lab.openConsole(context, { locale: view.locale });
        await findDevices(page);
        await select(page, SHOP);
        await page.waitForFunction(() => document.querySelectorAll('#status-list div').length > 0);
        await page.locator(`#device-list li[data-device-id="${COUNTER.device_id}"] .device-choose`).check();
        assert.deepEqual(await violations(page), [], `main view, ${name}`);
        if (view.width < 640) assert.deepEqual(await smallTargets(page), [], `touch targets, ${name}`);
        // The network switch is named by what it switches, not its state.
        const expected = view.locale === 'en' ? 'Network mode' : '联网模式';
        assert.equal(await page.locator('#network-switch').evaluate((node) => node.getAttribute('aria-label')), expected);
        if (view.scheme === 'dark' || view.width === 1280) {
          const file = `console-${view.width < 640 ? 'phone' : 'desktop'}-${view.locale === 'en' ? 'en' : 'zh'}${view.scheme === 'dark' ? '-dark' : ''}.png`;
          await page.screenshot({ path: path.join(screenshotDir(), file) });
        }

        // A page of an earlier start: the host refuses its token.
        await page.route('**/api/**', (route) => route.fulfill({ status: 403, json: { error: 'Local application session required' } }));
        await page.click('#status-refresh');
        await page.waitForSelector('#banner', { state: 'visible' });
        assert.deepEqual(await violations(page), [], `expired view, ${name}`);

        // The host gone: nothing answers any more.
        await page.unroute('**/api/**');
        await page.route('**/api/**', (route) => route.abort('connectionrefused'));
        await page.click('#status-refresh');
        await page.waitForSelector('#closed-view', { state: 'visible' });
        assert.equal(await page.locator('main:visible').count(), 1);
        assert.deepEqual(await violations(page), [], `closed view, ${name}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });

    lab.test(`axe finds nothing on the panel's states: ${name}`, async () => {
      const context = await lab.browser.newContext({
        viewport: { width: view.width, height: view.height },
        locale: view.locale,
        colorScheme: view.scheme,
        bypassCSP: true,
      });
      await lab.world.deviceDelays(COUNTER.address, { read: 5, command: 5 });
      try {
        const { page, problems } = await lab.openConsole(context, { locale: view.locale });
        await findDevices(page);
        await page.locator(`#device-list li[data-device-id="${COUNTER.device_id}"] .device-select`).click();
        await page.waitForSelector('#device-slow', { state: 'visible', timeout: 30000 });
        assert.deepEqual(await violations(page), [], `slow device, ${name}`);
        if (view.width < 640) assert.deepEqual(await smallTargets(page), [], `touch targets of a slow device, ${name}`);
        await lab.world.deviceDelays(COUNTER.address, {});

        await select(page, SHOP);
        await page.click('#app-menu summary');
        assert.deepEqual(await violations(page), [], `menu, ${name}`);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.getElementById('app-menu').open);

        await page.locator('#image-list button[data-image]').first().click();
        await page.waitForSelector('#undo-area', { state: 'visible' });
        await page.setInputFiles('#image-file', [
          { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('text') },
          { name: 'empty.png', mimeType: 'image/png', buffer: Buffer.alloc(0) },
        ]);
        await page.click('#image-upload');
        await page.waitForFunction(() => document.querySelectorAll('#image-queue .image-problem').length === 2);
        await page.locator('#config-fields input[data-key="slideshow"]').fill('0');
        await page.click('#config-save');
        await page.waitForSelector('#config-fields [aria-invalid="true"]');
        assert.deepEqual(await violations(page), [], `undo, refused files, a field out of its limits, ${name}`);
        if (view.scheme === 'light') {
          const file = `console-panel-${view.width < 640 ? 'phone' : 'desktop'}-${view.locale === 'en' ? 'en' : 'zh'}.png`;
          await page.screenshot({ path: path.join(screenshotDir(), file) });
        }
        await page.click('#undo-area button');
        assert.deepEqual(problems, []);
      } finally {
        await lab.world.deviceDelays(COUNTER.address, {});
        await context.close();
      }
    });
  }
});
