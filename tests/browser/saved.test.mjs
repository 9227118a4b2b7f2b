// What the page finds in the browser's storage when it opens: nothing (a
// new origin, a cleared browser), an earlier version's single list, or
// values that are not what this console writes. None of it may break the
// page; what can be read is kept, and handed over to the host's list.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startHost, withContext } from './helpers.mjs';

const A = 'KPTW4-0A1B2C3D4E01';
const B = 'RS-QVWT4-00AABBCCDD02';

const CASES = [
  {
    name: 'empty storage: an empty list, no selection, the browser language',
    saved: {},
    expect: { listed: [], selected: '', lang: 'en' },
  },
  {
    name: "an earlier version's single list moves to one entry per device",
    saved: {
      tavixConsoleDevices: JSON.stringify({
        devices: [
          { device_id: A, local_ip: '192.168.1.20', name: 'Window', seen_at: 5 },
          { device_id: B, local_ip: '192.168.1.21' },
        ],
        forgotten: ['KPTW4-0A1B2C3D4E99'],
      }),
      tavixSelected: B,
      tavixLocale: 'zh-CN',
    },
    expect: {
      listed: [
        [A, 'Window'],
        [B, B],
      ],
      selected: B,
      lang: 'zh-CN',
      oldListGone: true,
    },
  },
  {
    name: 'unreadable values are passed over',
    saved: {
      [`tavixDevice:${A}`]: '{not json',
      [`tavixDevice:${B}`]: JSON.stringify({ device_id: B, local_ip: 'not an address', name: 42, added: 1 }),
      'tavixDevice:KPTW4-BAD': JSON.stringify({ device_id: 'KPTW4-BAD' }),
      tavixSearch: '"running"',
      tavixSelected: 'KPTW4-000000000000',
      tavixConsoleDevices: '[1, 2',
    },
    expect: { listed: [[B, B]], selected: '', lang: 'en' },
  },
];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// The page has the host's list (moved over from this browser on first use).
const listRead = (page) => page.waitForFunction(() => document.getElementById('device-list').getAttribute('aria-busy') === 'false');

describe('saved data', () => {
  for (const item of CASES) {
    test(item.name, async () => {
      // A host of its own: the list each case's browser hands over is the host's from then on.
      const host = await startHost();
      await withContext(browser, async (context) => {
        await context.addInitScript((saved) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          localStorage.clear();
          for (const [key, value] of Object.entries(saved)) localStorage.setItem(key, value);
        }, item.saved);
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        await page.goto(host.url + 'control/');
        await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
        await listRead(page);
        const seen = await page.evaluate(() => ({
          listed: [...document.querySelectorAll('#device-list li')].map((li) => [li.dataset.deviceId, li.querySelector('.device-name').textContent]),
          selected: document.getElementById('panel-body').hidden ? '' : document.getElementById('panel-id').textContent,
          lang: document.documentElement.lang,
          oldList: localStorage.getItem('tavixConsoleDevices'),
          search: document.getElementById('find-devices').disabled,
        }));
        assert.deepEqual(errors, []);
        assert.deepEqual(seen.listed, item.expect.listed);
        assert.equal(seen.selected, item.expect.selected);
        assert.equal(seen.lang, item.expect.lang);
        if (item.expect.oldListGone) assert.equal(seen.oldList, null);
        assert.equal(seen.search, false, 'a search can start');
        // What was kept is kept across a reload.
        await page.reload();
        await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
        await listRead(page);
        assert.deepEqual(
          await page.$$eval('#device-list li', (items) => items.map((li) => li.dataset.deviceId)),
          item.expect.listed.map(([id]) => id),
        );
        // The host has it too.
        const kept = await page.evaluate(() => fetch('/api/local/device-list').then((reply) => reply.json()));
        assert.deepEqual(
          kept.devices.map((device) => [device.device_id, device.name || device.device_id]),
          item.expect.listed,
        );
      }).finally(() => host.stop());
    });
  }
});
