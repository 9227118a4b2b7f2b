// Reach: axe-core finds no violation on any main view (the console with a
// device open, the expired page, the closed page, and the device panel's
// own states: a slow device, the page's menu, an image waiting for its Undo,
// a batch of uploads with refused files, a field out of its limits) in both
// languages, at desktop and phone width and in dark mode; touch targets at
// phone width; the screenshots the README shows.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';
import { findDevices, labSuite, screenshotDir, select } from './lab.mjs';
import { VIEWS, smallTargets, viewContext, violations } from './reach.mjs';

const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const COUNTER = { address: '192.168.77.11', device_id: 'RS-QVWT4-00AABBCCDD02', name: 'Counter' };

const lab = labSuite({ devices: [SHOP, COUNTER] });

describe('reach', () => {
  for (const view of VIEWS) {
    const name = `${view.locale} ${view.width}px ${view.scheme}`;
    lab.test(`axe finds nothing on the main, expired and closed views: ${name}`, async () => {
      const context = await viewContext(lab.browser, view);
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
      const context = await viewContext(lab.browser, view);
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
