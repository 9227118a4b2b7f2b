// The device list the host keeps, as a person uses it in the lab: another
// browser profile sees the same list, an older installation's name stays
// the local name, the list goes out to a file and comes back, groups with a
// queue of actions and a silent device, Forget with Undo, the status of
// every device after a reload, the seed address, search, filters and order,
// and axe on these views. All LAN traffic stays inside the lab.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';
import { withContext } from './helpers.mjs';
import { connected, findDevices, item, labSuite, screenshotDir } from './lab.mjs';
import { VIEWS, smallTargets, viewContext, violations } from './reach.mjs';
import { eventually } from './world.mjs';

const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const WINDOW = { address: '192.168.77.11', device_id: 'KPTW4-0A1B2C3D4E02', name: 'Front panel' };
const COUNTER = { address: '192.168.77.12', device_id: 'KPTW4-0A1B2C3D4E03', name: 'Counter' };
const HALL = { address: '192.168.77.13', device_id: 'KPTW4-0A1B2C3D4E04', name: 'Hall' };
const OLD_NAME = 'Window (old list)';
const LEGACY = [{ device_id: WINDOW.device_id, name: OLD_NAME, local_ip: WINDOW.address }];
const ALL = [SHOP, WINDOW, COUNTER, HALL];

const lab = labSuite({ devices: ALL, legacy: LEGACY });

const shownIds = (page) => page.$$eval('#device-list li', (items) => items.map((li) => li.dataset.deviceId));
const hostList = (page) => page.evaluate(() => fetch('/api/local/device-list').then((reply) => reply.json()));
const nameOf = (page, device) => item(page, device.device_id).locator('.device-name').textContent();

// The page has read the host's list and found every device.
async function ready(context, options) {
  const opened = await lab.openConsole(context, options);
  await findDevices(opened.page);
  await opened.page.waitForFunction((count) => document.querySelectorAll('#device-list li').length >= count, ALL.length);
  return opened;
}

async function addToGroup(page, device, group) {
  await item(page, device.device_id).locator('[data-action="groups"]').click();
  await page.fill('#group-new', group);
  await page.press('#group-new', 'Enter');
  await page.waitForFunction(
    ([id, name]) => document.querySelector(`#device-list li[data-device-id="${id}"] .device-groups`)?.textContent.includes(name),
    [device.device_id, group],
  );
  await item(page, device.device_id).locator('.groups-form button[type="button"]').click();
}

describe('the device list the host keeps', () => {
  lab.test('a fresh browser profile sees the host’s list; the old list’s name stays beside the device’s own', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      // The older installation's name is the local one; the device's own shows beside it.
      await page.waitForFunction(
        ([id, own]) => document.querySelector(`#device-list li[data-device-id="${id}"] .device-own`)?.textContent === `Its own name: ${own}`,
        [WINDOW.device_id, WINDOW.name],
        { timeout: 20000 },
      );
      assert.equal(await nameOf(page, WINDOW), OLD_NAME);
      await item(page, SHOP.device_id).locator('[data-action="rename"]').click();
      await page.fill('#rename-input', 'Shop (kept by the host)');
      await page.press('#rename-input', 'Enter');
      await eventually(
        async () => (await hostList(page)).devices.find((d) => d.device_id === SHOP.device_id)?.name === 'Shop (kept by the host)',
        'the name on the host',
      );
      const kept = await hostList(page);
      assert.equal(kept.devices.find((d) => d.device_id === WINDOW.device_id).name, OLD_NAME);
      assert.equal(kept.devices.find((d) => d.device_id === WINDOW.device_id).device_name, WINDOW.name);
      assert.deepEqual(problems, []);
    });
    // Another profile, before any search: the same list, the same names.
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context, { locale: 'zh-CN' });
      await page.waitForFunction((count) => document.querySelectorAll('#device-list li').length >= count, ALL.length);
      assert.equal(await nameOf(page, SHOP), 'Shop (kept by the host)');
      assert.equal(await nameOf(page, WINDOW), OLD_NAME);
      assert.equal(await item(page, WINDOW.device_id).locator('.device-own').textContent(), `设备自己的名称：${WINDOW.name}`);
      // Every listed device that answers has its state after the page opened, and again after a reload.
      for (let round = 0; round < 2; round += 1) {
        await page.waitForFunction(
          () => [...document.querySelectorAll('#device-list .liveness')].every((node) => node.classList.contains('live-online')),
          null,
          {
            timeout: 20000,
          },
        );
        await page.reload();
        await connected(page);
        await page.waitForFunction((count) => document.querySelectorAll('#device-list li').length >= count, ALL.length);
      }
      assert.deepEqual(problems, []);
    });
  });

  lab.test('a change the host did not get is kept and sent once it answers; one it refuses is said and blocks nothing', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      const onHost = async (device) => (await hostList(page)).devices.find((d) => d.device_id === device.device_id)?.name;
      const rename = async (device, name) => {
        await item(page, device.device_id).locator('[data-action="rename"]').click();
        await page.fill('#rename-input', name);
        await page.press('#rename-input', 'Enter');
      };
      // The host away for the entry writes only.
      await page.route('**/api/local/device-list/entry', (route) => route.abort('connectionrefused'));
      await rename(HALL, 'Hall (while away)');
      await eventually(async () => (await nameOf(page, HALL)) === 'Hall (while away)', 'shown at once');
      assert.notEqual(await onHost(HALL), 'Hall (while away)');
      await page.unroute('**/api/local/device-list/entry');
      // Any answer of the host lets it go: here, that of a search.
      await findDevices(page);
      await eventually(async () => (await onHost(HALL)) === 'Hall (while away)', 'sent once the host answers', 20000);

      // Refused for good for one device: said beside the list; the next change goes.
      await page.route('**/api/local/device-list/entry', async (route) =>
        JSON.parse(route.request().postData()).device_id === SHOP.device_id
          ? route.fulfill({ status: 400, json: { ok: false, error: '设备列表格式无效' } })
          : route.continue(),
      );
      await rename(SHOP, 'Refused');
      await page.waitForFunction(
        () =>
          document.getElementById('list-feedback').textContent ===
          'The program did not keep a change of Refused: The device list was not in a form this program accepts.',
      );
      await rename(COUNTER, 'Counter after a refusal');
      await eventually(async () => (await onHost(COUNTER)) === 'Counter after a refusal', 'the next change on the host');
      await page.unroute('**/api/local/device-list/entry');
      await rename(SHOP, 'Shop (kept by the host)');
      await eventually(async () => (await onHost(SHOP)) === 'Shop (kept by the host)', 'the name back on the host');
      await rename(COUNTER, 'Counter');
      await rename(HALL, 'Hall');
      assert.equal(await page.isVisible('#banner'), false);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('the list goes out to a file and comes back; a file that is not a list is refused by its name', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      await addToGroup(page, COUNTER, 'Counter');
      const downloading = page.waitForEvent('download');
      await page.click('#list-export');
      const file = await (await downloading).path();
      const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.deepEqual(exported.devices.map((d) => d.device_id).sort(), ALL.map((d) => d.device_id).sort());
      assert.deepEqual(exported.devices.find((d) => d.device_id === COUNTER.device_id).groups, ['Counter']);

      // A name changed since, and a device only the file has: the import brings both.
      await item(page, COUNTER.device_id).locator('[data-action="rename"]').click();
      await page.fill('#rename-input', 'Changed since');
      await page.press('#rename-input', 'Enter');
      const extra = { device_id: 'KPTW4-0A1B2C3D4E77', local_ip: '192.168.77.77', name: 'From the file', groups: ['Window'] };
      exported.devices.find((d) => d.device_id === COUNTER.device_id).name = 'Counter (from the file)';
      exported.devices.push(extra);
      await page.setInputFiles('#list-import', { name: 'devices.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(exported)) });
      await page.waitForFunction(() => /^“devices\.json”: 2 devices added or changed\.$/.test(document.getElementById('list-feedback').textContent));
      assert.equal(await nameOf(page, COUNTER), 'Counter (from the file)');
      assert.equal(await nameOf(page, extra), 'From the file');
      await eventually(
        async () => (await hostList(page)).devices.some((d) => d.device_id === extra.device_id && d.groups[0] === 'Window'),
        'the imported device on the host',
      );

      for (const [name, buffer] of [
        ['notes.txt', Buffer.from('just some notes')],
        ['other.json', Buffer.from('{"images": []}')],
      ]) {
        await page.setInputFiles('#list-import', { name, mimeType: 'application/octet-stream', buffer });
        await page.waitForFunction((text) => document.getElementById('list-feedback').textContent === text, `“${name}” is not a device list.`);
      }
      assert.equal((await shownIds(page)).length, ALL.length + 1);
      // Gone again, so that the other tests meet the lab's devices only.
      await item(page, extra.device_id).locator('[data-action="forget"]').click();
      await eventually(async () => !(await hostList(page)).devices.some((d) => d.device_id === extra.device_id), 'the imported device forgotten', 20000);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('a group action runs three at a time with a result per device; Retry the failed ones after a silent device', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      for (const device of ALL) await addToGroup(page, device, 'Ground floor');
      const inFlight = new Set();
      let most = 0;
      const isDisplay = (request) => request.method() === 'POST' && request.url().includes('path=%2Fapi%2Fdisplay');
      page.on('request', (request) => {
        if (!isDisplay(request)) return;
        inFlight.add(request);
        most = Math.max(most, inFlight.size);
      });
      for (const event of ['requestfinished', 'requestfailed']) page.on(event, (request) => inFlight.delete(request));
      await lab.world.deviceMode(HALL.address, 'silent');
      try {
        await page.selectOption('#bulk-target', 'Ground floor');
        assert.match(await page.textContent('#bulk-count'), /^4 devices chosen\.$/);
        await page.click('#bulk-display-off');
        await page.waitForFunction(() => document.getElementById('bulk-summary').textContent === '3 done, 1 failed.', null, { timeout: 60000 });
        assert.ok(most <= 3, `at most three at once (${most})`);
        const outcome = (device) => page.textContent(`#bulk-results li[data-device-id="${device.device_id}"] .bulk-outcome`);
        for (const device of [SHOP, WINDOW, COUNTER]) {
          assert.equal(await outcome(device), 'Done');
          assert.equal((await lab.world.device(device.address)).display.on, false);
        }
        assert.notEqual(await outcome(HALL), 'Done');
      } finally {
        await lab.world.deviceMode(HALL.address, 'normal');
      }
      await page.click('#bulk-retry');
      await page.waitForFunction(() => document.getElementById('bulk-summary').textContent === '1 done, 0 failed.', null, { timeout: 30000 });
      assert.deepEqual(await page.$$eval('#bulk-results li', (items) => items.map((li) => li.dataset.deviceId)), [HALL.device_id]);
      assert.equal((await lab.world.device(HALL.address)).display.on, false);
      assert.equal(await page.isVisible('#bulk-retry'), false);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('search, the group and state filters, the order, and Choose all shown', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      await page.waitForFunction(
        () => [...document.querySelectorAll('#device-list .liveness')].every((node) => !node.classList.contains('live-unknown')),
        null,
        {
          timeout: 20000,
        },
      );
      await page.fill('#list-search', 'counter');
      assert.deepEqual(await shownIds(page), [COUNTER.device_id]);
      assert.match(await page.textContent('#list-shown'), /^1 of \d+ devices shown\.$/);
      await page.fill('#list-search', '192.168.77.1');
      assert.equal((await shownIds(page)).length, ALL.length);
      await page.fill('#list-search', 'old list');
      assert.deepEqual(await shownIds(page), [WINDOW.device_id]);
      await page.fill('#list-search', '');

      await page.selectOption('#list-sort', 'address');
      assert.deepEqual(
        await shownIds(page),
        [SHOP, WINDOW, COUNTER, HALL].map((d) => d.device_id),
      );
      await page.selectOption('#list-sort', 'name');
      const names = await page.$$eval('#device-list .device-name', (nodes) => nodes.map((node) => node.textContent));
      assert.deepEqual(
        names,
        [...names].sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' })),
      );
      await page.selectOption('#list-sort', 'added');

      await lab.world.deviceMode(HALL.address, 'silent');
      try {
        await item(page, HALL.device_id).locator('.device-select').click();
        await page.waitForSelector(`#device-list li[data-device-id="${HALL.device_id}"] .live-offline`, { timeout: 30000 });
        await page.selectOption('#list-state', 'offline');
        assert.deepEqual(await shownIds(page), [HALL.device_id]);
        await page.selectOption('#list-state', 'online');
        assert.ok(!(await shownIds(page)).includes(HALL.device_id));
        await page.selectOption('#list-state', '');
      } finally {
        await lab.world.deviceMode(HALL.address, 'normal');
      }

      await page.selectOption('#list-group', 'Ground floor');
      assert.equal((await shownIds(page)).length, ALL.length);
      await page.selectOption('#list-group', 'Counter');
      assert.deepEqual(await shownIds(page), [COUNTER.device_id]);
      await page.click('#choose-shown');
      assert.equal(await item(page, COUNTER.device_id).locator('.device-choose').isChecked(), true);
      assert.match(await page.textContent('#bulk-count'), /^1 device chosen\.$/);
      await page.selectOption('#list-group', '');
      assert.deepEqual(problems, []);
    });
  });

  lab.test('Forget with Undo: focus to the next device, else the previous, else Find devices', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await ready(context);
      const focusedRow = () => page.evaluate(() => document.activeElement.closest('li')?.dataset.deviceId || document.activeElement.id);
      const order = await shownIds(page);
      const last = order.at(-1);
      await item(page, last).locator('[data-action="forget"]').click();
      assert.equal(await focusedRow(), order.at(-2));
      await page.click('#undo-area button');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.focusKey), `forget:${last}`);
      // The only device shown: focus goes to Find devices.
      await page.fill('#list-search', 'counter');
      await item(page, COUNTER.device_id).locator('[data-action="forget"]').click();
      assert.equal(await focusedRow(), 'find-devices');
      await page.click('#undo-area button');
      assert.deepEqual(await shownIds(page), [COUNTER.device_id]);
      await page.fill('#list-search', '');
      // Undone: the host was never told.
      assert.ok((await hostList(page)).devices.some((d) => d.device_id === COUNTER.device_id));
      assert.deepEqual(problems, []);
    });
  });

  lab.test('the seed address is checked by the host’s rule before anything is sent', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      const searches = [];
      page.on('request', (request) => request.url().includes('/api/local/discovery') && searches.push(request.url()));
      for (const seed of ['192.168.77.300', '192.168.77.255', '192.168.77.0', '8.8.8.8', '192.168.077.1']) {
        await page.fill('#seed-address', seed);
        await page.click('#search-network');
        assert.equal(await page.getAttribute('#seed-address', 'aria-invalid'), 'true', seed);
        assert.equal(await page.textContent('#seed-error'), 'Enter a local network address such as 192.168.1.10, or leave the field empty.');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'seed-address');
      }
      await page.click('.lang[data-locale="zh-CN"]');
      assert.equal(await page.textContent('#seed-error'), '请输入一个局域网地址，例如 192.168.1.10，或留空。');
      await page.fill('#seed-address', '192.168.77.20');
      assert.equal(await page.getAttribute('#seed-address', 'aria-invalid'), null);
      assert.equal(await page.isVisible('#seed-error'), false);
      assert.deepEqual(searches, []);
      assert.deepEqual(problems, []);
    });
  });
});

describe('reach of the list’s views', () => {
  for (const view of VIEWS) {
    const name = `${view.locale} ${view.width}px ${view.scheme}`;
    lab.test(`axe finds nothing on the list’s tools, groups, group results and the seed check: ${name}`, async () => {
      const context = await viewContext(lab.browser, view);
      try {
        const { page, problems } = await ready(context, { locale: view.locale });
        for (const device of [SHOP, HALL]) await addToGroup(page, device, 'Ground floor');
        await page.selectOption('#list-group', 'Ground floor');
        await page.selectOption('#bulk-target', 'Ground floor');
        await lab.world.deviceMode(HALL.address, 'silent');
        try {
          await page.click('#bulk-brightness-set');
          await page.waitForSelector('#bulk-retry', { state: 'visible', timeout: 60000 });
        } finally {
          await lab.world.deviceMode(HALL.address, 'normal');
        }
        await item(page, COUNTER.device_id).locator('[data-action="groups"]').click();
        await page.setInputFiles('#list-import', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('notes') });
        await page.waitForSelector('#list-feedback.error-text');
        await page.fill('#seed-address', '192.168.77.300');
        await page.click('#search-network');
        assert.deepEqual(await violations(page), [], name);
        if (view.width < 640) assert.deepEqual(await smallTargets(page), [], `touch targets, ${name}`);
        if (view.width === 1280 || view.scheme === 'dark') {
          const file = `list-${view.width < 640 ? 'phone' : 'desktop'}-${view.locale === 'en' ? 'en' : 'zh'}${view.scheme === 'dark' ? '-dark' : ''}.png`;
          await page.locator('#devices-card').screenshot({ path: path.join(screenshotDir(), file) });
        }
        await page.selectOption('#list-group', '');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});
