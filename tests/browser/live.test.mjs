// The console when devices misbehave and the page is used for real: a
// device that goes silent or away after it is selected, a slow one, two
// tabs, a restart of the host, stale marks, and one action on several
// devices. All LAN traffic stays inside the lab's namespaces.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { withContext } from './helpers.mjs';
import { connected, findDevices, item, labSuite, rename, select } from './lab.mjs';
import { eventually } from './world.mjs';

const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const COUNTER = { address: '192.168.77.11', device_id: 'RS-QVWT4-00AABBCCDD02', name: 'Counter' };
const OFFICE = { address: '192.168.77.12', device_id: 'KPTW4-0A1B2C3D4E03', name: 'Back office' };
const HALL = { address: '192.168.77.13', device_id: 'KPTW4-0A1B2C3D4E04', name: 'Hall' };

const lab = labSuite({ devices: [SHOP, COUNTER, OFFICE, HALL] });

// Runs body with the device in `mode`; back to normal afterwards.
async function withMode(device, mode, body, delay) {
  await lab.world.deviceMode(device.address, mode, delay);
  try {
    return await body();
  } finally {
    await lab.world.deviceMode(device.address, 'normal');
  }
}

const liveness = (page, device) => item(page, device.device_id).locator('.liveness').textContent();

// The device's value behind each control, and how the control shows it.
const DROPS = [
  {
    what: 'the brightness slider',
    mode: 'silent',
    control: '#brightness',
    feedback: '#brightness-feedback',
    act: async (page) => {
      await page.focus('#brightness');
      await page.keyboard.press('End');
    },
    shown: (page) => page.inputValue('#brightness'),
    stored: (state) => String(state.brightness),
  },
  {
    what: 'the display switch',
    mode: 'gone',
    control: '#display-on',
    feedback: '#display-feedback',
    act: (page) => page.click('#display-on', { force: true }),
    shown: (page) => page.isChecked('#display-on'),
    stored: (state) => state.display.on,
  },
  {
    what: 'the find button',
    mode: 'silent',
    control: '#find-device',
    feedback: '#find-feedback',
    act: (page) => page.click('#find-device'),
    shown: () => null,
    stored: () => null,
  },
];

describe('devices that misbehave', () => {
  for (const drop of DROPS) {
    lab.test(`${drop.what}: the device goes ${drop.mode} after it is selected`, async () => {
      await withContext(lab.browser, async (context) => {
        const { page, problems } = await lab.openConsole(context);
        await findDevices(page);
        await select(page, SHOP);
        const before = drop.stored(await lab.world.device(SHOP.address));
        await withMode(SHOP, drop.mode, async () => {
          const started = Date.now();
          await drop.act(page);
          // Pending at once: the control busy, the line says so.
          await page.waitForFunction(
            ([control, feedback]) =>
              document.querySelector(control).getAttribute('aria-busy') === 'true' && document.querySelector(feedback).classList.contains('pending-text'),
            [drop.control, drop.feedback],
            { timeout: 1000 },
          );
          // Offline, said within 10 s: one banner, the list, the control's line.
          await page.waitForSelector('#device-offline', { state: 'visible', timeout: Math.max(1, 10000 - (Date.now() - started)) });
          assert.ok(Date.now() - started < 10000);
          assert.match(await liveness(page, SHOP), /^Offline/);
          // Generous: on a busy machine the failed request's line can follow the banner late.
          await page.waitForFunction((feedback) => document.querySelector(feedback).classList.contains('error-text'), drop.feedback, { timeout: 15000 });
          assert.equal(await drop.shown(page), before, 'the control is back at the device value');
          // A silent device still holds the request: Cancel ends it.
          const cancel = page.locator(`${drop.feedback} button`, { hasText: 'Cancel' });
          if (await cancel.count()) {
            await cancel.click();
            await page.waitForFunction((feedback) => document.querySelector(`${feedback} .feedback-text`).textContent === 'Cancelled.', drop.feedback);
            // A confirmation goes after a few seconds.
            await page.waitForSelector(drop.feedback, { state: 'hidden', timeout: 10000 });
          }
          await page.waitForFunction((control) => !document.querySelector(control).disabled, drop.control, { timeout: 10000 });
          assert.equal(await page.locator('#device-offline').count(), 1);
          // Only the action's own line speaks; the blocks stay quiet.
          const errors = await page.$$eval('#panel .error-text:not([hidden])', (nodes) => nodes.map((node) => node.id));
          assert.ok(
            errors.every((id) => id === drop.feedback.slice(1)),
            errors.join(','),
          );
        });
        // Answering again: the banner goes by itself, at the next refresh.
        await page.waitForSelector('#device-offline', { state: 'hidden', timeout: 20000 });
        assert.match(await liveness(page, SHOP), /^Online/);
        assert.deepEqual(problems, []);
      });
    });
  }

  lab.test('a slow device shows placeholders, not values, and its controls wait', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await lab.openConsole(context);
      await findDevices(page);
      await withMode(
        OFFICE,
        'slow',
        async () => {
          await item(page, OFFICE.device_id).locator('.device-select').click();
          await page.waitForFunction((id) => document.getElementById('panel-id').textContent === id, OFFICE.device_id);
          const seen = await page.evaluate(() => ({
            brightness: document.getElementById('brightness-value').textContent,
            time: document.getElementById('device-time').textContent,
            disabled: ['brightness', 'display-on', 'power-standby', 'display-rotation', 'config-save'].filter((id) => !document.getElementById(id).disabled),
            switches: ['display-on', 'power-standby'].map((id) => [document.getElementById(id).checked, document.getElementById(id).indeterminate]),
            busy: [...document.querySelectorAll('#panel .block[aria-busy="true"]')].length,
          }));
          assert.deepEqual(seen, {
            brightness: '…',
            time: '…',
            disabled: [],
            switches: [
              [false, true],
              [false, true],
            ],
            busy: 4,
          });
          // Then the device's own values, usable.
          await page.waitForFunction(() => !document.getElementById('brightness').disabled, null, { timeout: 15000 });
          assert.equal(await page.textContent('#brightness-value'), '60');
          await page.waitForFunction(() => !document.getElementById('display-on').disabled, null, { timeout: 15000 });
          assert.equal(await page.isChecked('#display-on'), true);
        },
        3,
      );
    });
  });

  lab.test('the open panel refreshes its status while visible, not in a hidden tab; the device time ticks', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await lab.openConsole(context);
      await findDevices(page);
      await select(page, COUNTER);
      let asked = 0;
      page.on('request', (request) => {
        if (request.url().includes(`ip=${COUNTER.address}`) && request.url().includes('path=%2Fapi%2Fv3')) asked += 1;
      });
      const time = await page.textContent('#device-time');
      await page.waitForFunction((first) => document.getElementById('device-time').textContent !== first, time, { timeout: 5000 });
      await eventually(async () => asked > 0, 'a status refresh while visible', 15000);
      const shown = (state) =>
        page.evaluate((value) => {
          Object.defineProperty(document, 'visibilityState', { value, configurable: true });
          document.dispatchEvent(new Event('visibilitychange'));
        }, state);
      await shown('hidden');
      asked = 0;
      // Showing that nothing happens takes the time of more than one refresh.
      await new Promise((resolve) => setTimeout(resolve, 12000));
      assert.equal(asked, 0, 'refreshed in a hidden tab');
      await shown('visible');
      await eventually(async () => asked > 0, 'a refresh as soon as the tab shows again', 3000);
    });
  });

  lab.test('a stale "found just now" mark goes once a later search misses the device', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await lab.openConsole(context);
      await findDevices(page);
      const badges = async () =>
        Object.fromEntries(
          await page.$$eval('#device-list li', (items) =>
            items.map((li) => [li.dataset.deviceId, [...li.querySelectorAll('.badge')].map((b) => b.textContent)]),
          ),
        );
      assert.deepEqual((await badges())[HALL.device_id], ['Found just now']);
      await withMode(HALL, 'gone', async () => {
        await findDevices(page);
        const now = await badges();
        assert.deepEqual(now[HALL.device_id], []);
        assert.deepEqual(now[SHOP.device_id], ['Found just now']);
      });
    });
  });

  // Each group action, what it leaves on a device that answers, and the
  // state of the silent one that it must not have reached.
  const GROUP_ACTIONS = [
    {
      what: 'the clocks',
      run: (page) => page.click('#bulk-time'),
      applied: (state) => Math.abs(state.time.epoch - Date.now() / 1000) < 30,
      untouched: (state) => state.time.epoch < Date.now() / 1000 - 3600,
    },
    {
      what: 'the brightness',
      run: async (page) => {
        await page.fill('#bulk-brightness', '25');
        await page.click('#bulk-brightness-set');
      },
      applied: (state) => state.brightness === 25,
      untouched: (state) => state.brightness === 60,
    },
    {
      what: 'the display off',
      run: (page) => page.click('#bulk-display-off'),
      applied: (state) => state.display.on === false,
      untouched: (state) => state.display.on === true,
    },
  ];

  for (const action of GROUP_ACTIONS) {
    lab.test(`group action: ${action.what} of the chosen devices, with a result for each`, async () => {
      await withContext(lab.browser, async (context) => {
        const { page } = await lab.openConsole(context);
        await findDevices(page);
        for (const device of [SHOP, COUNTER, HALL]) await item(page, device.device_id).locator('.device-choose').check();
        assert.equal(await page.textContent('#bulk-count'), '3 devices chosen.');
        await withMode(HALL, 'silent', async () => {
          await action.run(page);
          const results = await eventually(
            async () => {
              const rows = await page.$$eval('#bulk-results li', (items) =>
                items.map((li) => [li.dataset.deviceId, li.querySelector('.bulk-outcome').textContent]),
              );
              return rows.length === 3 && rows.every(([, text]) => text !== 'Sending…') && Object.fromEntries(rows);
            },
            'a result for every device',
            15000,
          );
          assert.deepEqual(results, { [SHOP.device_id]: 'Done', [COUNTER.device_id]: 'Done', [HALL.device_id]: 'No answer (offline)' });
        });
        for (const device of [SHOP, COUNTER]) assert.ok(action.applied(await lab.world.device(device.address)), `${device.name}: ${action.what}`);
        assert.ok(action.untouched(await lab.world.device(HALL.address)), 'the silent device was reached');
      });
    });
  }
});

describe('nothing lost between tabs and restarts', () => {
  lab.test("two tabs keep each other's renames and the language", async () => {
    await withContext(lab.browser, async (context) => {
      const { page: a } = await lab.openConsole(context);
      await findDevices(a);
      const b = await context.newPage();
      await b.goto(lab.world.url + 'control/');
      await connected(b);
      // B renames one device, A another and selects a third; nothing overwrites.
      await rename(b, SHOP, 'Front window');
      await a.waitForFunction(
        (id) => document.querySelector(`#device-list li[data-device-id="${id}"] .device-name`).textContent === 'Front window',
        SHOP.device_id,
      );
      await rename(a, COUNTER, 'Till');
      await select(a, OFFICE);
      await b.reload();
      await connected(b);
      const names = await b.$$eval('#device-list li', (items) =>
        Object.fromEntries(items.map((li) => [li.dataset.deviceId, li.querySelector('.device-name').textContent])),
      );
      assert.equal(names[SHOP.device_id], 'Front window');
      assert.equal(names[COUNTER.device_id], 'Till');
      // The last selection opens again after the reload.
      await b.waitForFunction((id) => document.getElementById('panel-id').textContent === id, OFFICE.device_id);
      // The language follows in the other tab.
      await b.click('.lang-switch [data-locale="zh-CN"]');
      await a.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    });
  });

  // Last: the host restarts on the same port and data directory.
  lab.test('a restart of the host keeps the list, the names and the selection', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await lab.openConsole(context);
      await findDevices(page);
      await rename(page, HALL, 'Entrance');
      await select(page, COUNTER);
      const listed = (shown = page) =>
        shown.$$eval('#device-list li', (items) => items.map((li) => [li.dataset.deviceId, li.querySelector('.device-name').textContent]));
      const before = await listed();
      // The page's storage stays with the browser; the program goes and comes.
      await page.close();
      await lab.world.restartHost();
      const { page: again } = await lab.openConsole(context);
      assert.deepEqual(await listed(again), before);
      await again.waitForFunction((id) => document.getElementById('panel-id').textContent === id, COUNTER.device_id);
      await again.waitForFunction(() => !document.getElementById('brightness').disabled);
    });
  });
});
