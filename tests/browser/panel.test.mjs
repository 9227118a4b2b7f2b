// The device panel as a person uses it, in the lab: displays that are slow
// to read but take commands, a command that takes 8 s, a device that goes
// silent and comes back, uploads that must not reach a display, removals
// with Undo, the clock without its zone, the device's limits, and the page
// after the host was started again. All LAN traffic stays inside the lab.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { png, withContext } from './helpers.mjs';
import { connected, findDevices, item, labSuite } from './lab.mjs';
import { eventually } from './world.mjs';

const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const WINDOW = { address: '192.168.77.11', device_id: 'KPTW4-0A1B2C3D4E02', name: 'Window' };
const COUNTER = { address: '192.168.77.12', device_id: 'KPTW4-0A1B2C3D4E03', name: 'Counter' };
const HALL = { address: '192.168.77.13', device_id: 'KPTW4-0A1B2C3D4E04', name: 'Hall' };
const SLOW_TEXT = 'slow: current values unavailable';

const lab = labSuite({ devices: [SHOP, WINDOW, COUNTER, HALL] });

// An 8x8 PNG: real picture bytes.
const sign = () => png(8, 8, () => [128, 128, 128]);

// Chooses the device without waiting for its values (a slow one has none).
async function choose(page, device) {
  await item(page, device.device_id).locator('.device-select').click();
  await page.waitForFunction((id) => document.getElementById('panel-id').textContent === id, device.device_id);
}

async function withDelays(device, delays, body) {
  await lab.world.deviceDelays(device.address, delays);
  try {
    return await body();
  } finally {
    await lab.world.deviceDelays(device.address, {});
  }
}

const visible = (page, selector) => page.isVisible(selector);

describe('slow is not offline', () => {
  lab.test('a display that answers in 3.5 s is fully usable', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await withDelays(WINDOW, { read: 3.5, command: 3.5 }, async () => {
        await choose(page, WINDOW);
        await page.waitForFunction(() => !document.getElementById('display-on').disabled, null, { timeout: 20000 });
        await page.waitForFunction(() => document.getElementById('brightness-value').textContent === '60', null, { timeout: 20000 });
        assert.equal(await visible(page, '#device-slow'), false);
        assert.equal(await visible(page, '#device-offline'), false);
        await page.click('#display-on', { force: true });
        await eventually(async () => (await lab.world.device(WINDOW.address)).display.on === false, 'display off', 20000);
        await page.waitForFunction(() => document.querySelector('#display-feedback .feedback-text')?.textContent === 'Saved.', null, { timeout: 10000 });
        assert.equal(await visible(page, '#device-offline'), false);
      });
      assert.deepEqual(problems, []);
    });
  });

  lab.test('a display whose reads time out at 5 s is slow, not offline, and is controlled end to end', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await withDelays(COUNTER, { read: 5, command: 5 }, async () => {
        await choose(page, COUNTER);
        await page.waitForSelector('#device-slow', { state: 'visible', timeout: 30000 });
        assert.match(await page.textContent('#device-slow'), new RegExp(SLOW_TEXT));
        assert.equal(await visible(page, '#device-offline'), false);
        assert.match(await item(page, COUNTER.device_id).locator('.liveness').textContent(), /^Online/);
        // The switch's value is unknown: a button for each value instead.
        assert.equal(await visible(page, '#display-choice'), true);
        assert.equal(await page.isDisabled('#brightness'), false);

        // Display off: Sending… with Cancel from the first second.
        const started = Date.now();
        await page.click('#display-choice button[data-value="false"]');
        await page.waitForFunction(
          () =>
            document.querySelector('#display-feedback .feedback-text')?.textContent === 'Sending…' &&
            document.querySelector('#display-feedback button')?.textContent === 'Cancel',
          null,
          { timeout: 1000 },
        );
        assert.ok(Date.now() - started < 1000);
        await eventually(async () => (await lab.world.device(COUNTER.address)).display.on === false, 'display off', 20000);
        await page.waitForFunction(() => document.querySelector('#display-feedback .feedback-text')?.textContent === 'Saved.', null, { timeout: 20000 });

        // A brightness value, from the keyboard.
        await page.focus('#brightness');
        await page.keyboard.press('End');
        await eventually(async () => (await lab.world.device(COUNTER.address)).brightness === 100, 'brightness 100', 20000);

        // The clock, its zone left alone.
        await page.click('#set-time');
        await eventually(
          async () => {
            const time = (await lab.world.device(COUNTER.address)).time;
            return Math.abs(time.epoch - Date.now() / 1000) < 15 && time.timezone === 'Asia/Shanghai';
          },
          'the clock set',
          20000,
        );

        // An upload.
        await page.setInputFiles('#image-file', { name: 'slow.png', mimeType: 'image/png', buffer: sign() });
        await page.click('#image-upload');
        await eventually(async () => (await lab.world.device(COUNTER.address)).images.some((image) => image.name === 'slow.png'), 'slow.png stored', 30000);
        assert.equal(await visible(page, '#device-offline'), false);
      });
      // Fast again: the values come back by themselves, the switch with them.
      await page.waitForSelector('#device-slow', { state: 'hidden', timeout: 20000 });
      await page.waitForFunction(
        () => !document.getElementById('display-on').disabled && document.getElementById('brightness-value').textContent === '100',
        null,
        { timeout: 20000 },
      );
      assert.equal(await page.isChecked('#display-on'), false);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('reads still under way for one device are aborted when another is chosen', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await lab.world.answer(SHOP.address, '/api/brightness', { status: 200, body: { brightness: 17 } });
      try {
        await withDelays(WINDOW, { read: 3 }, async () => {
          const aborted = [];
          const started = [];
          const ofWindow = (request) => request.url().includes(`ip=${WINDOW.address}`);
          page.on('request', (request) => ofWindow(request) && started.push(request.url()));
          page.on('requestfailed', (request) => ofWindow(request) && aborted.push(request.failure()?.errorText));
          await choose(page, WINDOW);
          // The first device's reads are on their way before the second is chosen.
          await eventually(async () => started.length >= 5, 'the first device’s reads started', 5000);
          await choose(page, SHOP);
          await page.waitForFunction(() => document.getElementById('brightness-value').textContent === '17');
          await eventually(async () => aborted.length >= 5, 'the first device’s reads aborted', 5000);
          assert.ok(
            aborted.every((reason) => /ABORTED/.test(reason)),
            aborted.join(),
          );
          // Nothing of the first device turns up later.
          await page.waitForTimeout(3500);
          assert.equal(await page.textContent('#brightness-value'), '17');
          assert.equal(await page.textContent('#panel-id'), SHOP.device_id);
        });
      } finally {
        await lab.world.answer(SHOP.address, '/api/brightness', {});
      }
      assert.deepEqual(problems, []);
    });
  });

  lab.test('a command that takes 8 s shows Sending… with Cancel all the way', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, HALL);
      await page.waitForFunction(() => !document.getElementById('power-standby').disabled);
      await withDelays(HALL, { command: 8 }, async () => {
        const samples = await page.evaluate(
          () =>
            new Promise((resolve) => {
              const seen = [];
              const feedback = document.getElementById('power-feedback');
              const sample = () => {
                const text = feedback.querySelector('.feedback-text')?.textContent || '';
                seen.push({ text, cancel: [...feedback.querySelectorAll('button')].some((button) => button.textContent === 'Cancel') });
                if (text === 'Saved.' || seen.length > 200) resolve(seen);
                else setTimeout(sample, 100);
              };
              document.getElementById('power-standby').click();
              sample();
            }),
        );
        const waiting = samples.slice(0, -1);
        assert.ok(waiting.length >= 60, `${waiting.length} samples before the answer`);
        assert.deepEqual(
          waiting.filter((sample) => !sample.cancel || !/^(Sending…|The device is still working on it…)$/.test(sample.text)),
          [],
        );
        assert.equal(samples.at(-1).text, 'Saved.');
        assert.equal((await lab.world.device(HALL.address)).power.sleeping, true);
      });
      assert.equal(await visible(page, '#device-offline'), false);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('a device that went silent during an action: back again, its button is usable at once and no late message comes', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, SHOP);
      await page.waitForFunction(() => !document.getElementById('brightness').disabled);
      await lab.world.deviceMode(SHOP.address, 'silent');
      try {
        await page.click('#set-time');
        await page.waitForFunction(
          () => document.querySelector('#time-feedback .feedback-text')?.textContent === 'The device does not answer; it may be offline.',
          null,
          { timeout: 20000 },
        );
        await page.waitForSelector('#device-offline', { state: 'visible' });
      } finally {
        await lab.world.deviceMode(SHOP.address, 'normal');
      }
      const back = Date.now();
      // "Try again", unless the page has seen the device answer by itself already.
      await page.evaluate(() => document.getElementById('device-offline-retry').click());
      await page.waitForSelector('#device-offline', { state: 'hidden', timeout: 10000 });
      await page.waitForFunction(() => !document.getElementById('set-time').disabled, null, { timeout: 5000 });
      assert.ok(Date.now() - back < 6000, `usable ${Date.now() - back} ms after the device answered`);
      assert.equal(await visible(page, '#time-feedback'), false);
      // The action works again; nothing of the dropped one shows up later.
      await page.click('#set-time');
      await page.waitForFunction(() => document.querySelector('#time-feedback .feedback-text')?.textContent === "Set from this computer's clock.");
      const late = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const seen = new Set();
            const timer = setInterval(() => seen.add(document.getElementById('time-feedback').textContent), 200);
            setTimeout(() => {
              clearInterval(timer);
              resolve([...seen]);
            }, 6000);
          }),
      );
      assert.deepEqual(
        late.filter((text) => /did not answer|Retry/.test(text)),
        [],
      );
      assert.deepEqual(problems, []);
    });
  });
});

describe('the panel keeps what matters', () => {
  lab.test('uploads: a text file and an empty file are refused by name, and the batch goes on', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, SHOP);
      await page.waitForFunction(() => document.querySelectorAll('#image-list li').length > 0);
      const requests = [];
      page.on('request', (request) => request.url().includes('%2Fupload') && requests.push(decodeURIComponent(request.url())));
      await page.setInputFiles('#image-file', [
        // Named and typed like a picture, and text inside.
        { name: 'notes.txt', mimeType: 'image/png', buffer: Buffer.from('Open 9 to 18.\n') },
        { name: 'empty.png', mimeType: 'image/png', buffer: Buffer.alloc(0) },
        { name: 'sign.png', mimeType: 'image/png', buffer: sign() },
      ]);
      await page.waitForFunction(() => document.querySelectorAll('#image-queue .image-problem').length === 2);
      await page.click('#image-upload');
      await page.waitForFunction(() => document.querySelectorAll('#image-results li').length === 3, null, { timeout: 20000 });
      const results = await page.$$eval('#image-results li', (items) => items.map((li) => [li.className, li.textContent]));
      assert.deepEqual(results, [
        ['result-failed', 'notes.txt notes.txt is not a picture a display can show (JPEG, PNG, GIF, WebP or BMP); it was not sent.'],
        ['result-failed', 'empty.png empty.png is empty; it was not sent.'],
        ['result-ok', 'sign.png uploaded.'],
      ]);
      assert.equal(await page.textContent('#images-feedback .feedback-text'), '1 of 3 files uploaded; the others were not (see the list below).');
      // Nothing to send again: sending the same files cannot help.
      assert.equal(await page.locator('#images-feedback button').count(), 0);
      assert.equal(requests.length, 1);
      assert.match(requests[0], /name=sign\.png/);
      const stored = (await lab.world.device(SHOP.address)).images;
      assert.deepEqual(
        stored.filter((image) => ['notes.txt', 'empty.png', 'sign.png'].includes(image.name)).map((image) => [image.name, image.type]),
        [['sign.png', 'image/png']],
      );
      // The status count follows the list at once.
      await page.waitForFunction(() => {
        const row = [...document.querySelectorAll('#status-list div')].find((div) => div.querySelector('dt').textContent === 'Images');
        return row && Number(row.querySelector('dd').textContent) === document.querySelectorAll('#image-list li').length;
      });
      assert.deepEqual(problems, []);
    });
  });

  lab.test('deleting one image offers Undo for 10 s; focus moves to the next image', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, WINDOW);
      await page.waitForFunction(() => document.querySelectorAll('#image-list li').length >= 2);
      const names = await page.$$eval('#image-list .image-name', (nodes) => nodes.map((node) => node.textContent));
      const [first, second] = names;
      await page.click(`#image-list button[data-image="${first}"]`);
      assert.equal(await page.locator(`#image-list button[data-image="${first}"]`).count(), 0);
      assert.equal(await page.textContent('#undo-area .undo-text'), `${first} will be deleted.`);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.image), second);
      // Undo: back in the list, never sent.
      await page.click('#undo-area button');
      assert.equal(await page.locator(`#image-list button[data-image="${first}"]`).count(), 1);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.image), first);
      assert.ok((await lab.world.device(WINDOW.address)).images.some((image) => image.name === first));
      // Without Undo: deleted on the device once the ten seconds are over.
      await page.click(`#image-list button[data-image="${first}"]`);
      const asked = Date.now();
      await eventually(async () => !(await lab.world.device(WINDOW.address)).images.some((image) => image.name === first), `${first} deleted`, 30000);
      assert.ok(Date.now() - asked >= 9000, `deleted after ${Date.now() - asked} ms`);
      await page.waitForSelector('#undo-area', { state: 'hidden' });
      assert.deepEqual(problems, []);
    });
  });

  lab.test('Forget offers Undo for 10 s; focus moves to the next device', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      const order = await page.$$eval('#device-list li', (items) => items.map((li) => li.dataset.deviceId));
      const [first, second] = order;
      const forget = () => item(page, first).locator('[data-action="forget"]').click();
      await forget();
      assert.equal(await item(page, first).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.deviceId), second);
      assert.match(await page.textContent('#undo-area .undo-text'), /was taken off the list\.$/);
      await page.click('#undo-area button');
      assert.equal(await item(page, first).count(), 1);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'forget');
      // Without Undo it goes for good, also after a reload.
      await forget();
      await page.waitForSelector('#undo-area', { state: 'hidden', timeout: 20000 });
      await page.reload();
      await connected(page);
      await page.waitForFunction((count) => document.querySelectorAll('#device-list li').length === count, order.length - 1);
      assert.equal(await item(page, first).count(), 0);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('the clock: setting the time leaves the zone; the zone is its own choice, both zones shown', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, HALL);
      await page.waitForFunction(() => document.getElementById('device-zone').textContent === 'Asia/Shanghai (UTC+08:00)');
      const computer = await page.evaluate(() => ({ zone: Intl.DateTimeFormat().resolvedOptions().timeZone, offset: 0 - new Date().getTimezoneOffset() }));
      assert.match(await page.textContent('#computer-zone'), new RegExp(computer.zone.replace('/', '\\/')));
      const sent = page.waitForRequest((request) => request.url().includes('path=%2Fapi%2Ftime') && request.method() === 'POST');
      await page.click('#set-time');
      assert.deepEqual(Object.keys(JSON.parse((await sent).postData())), ['epoch']);
      await page.waitForFunction(() => document.querySelector('#time-feedback .feedback-text')?.textContent === "Set from this computer's clock.");
      const time = (await lab.world.device(HALL.address)).time;
      assert.ok(Math.abs(time.epoch - Date.now() / 1000) < 10);
      assert.deepEqual([time.timezone, time.utc_offset_minutes], ['Asia/Shanghai', 480]);
      await page.click('#set-zone');
      await page.waitForFunction(() => document.querySelector('#zone-feedback .feedback-text')?.textContent === "The device's time zone was changed.");
      const zoned = (await lab.world.device(HALL.address)).time;
      assert.deepEqual([zoned.timezone, zoned.utc_offset_minutes], [computer.zone, computer.offset]);
      await page.waitForSelector('#zone-same', { state: 'visible' });
      assert.equal(await visible(page, '#set-zone'), false);
      assert.deepEqual(problems, []);
    });
  });

  lab.test('limits are said before sending; a value the device refuses stays in its field, marked', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, SHOP);
      const slideshow = page.locator('#config-fields input[data-key="slideshow"]');
      await slideshow.waitFor();
      assert.deepEqual(await slideshow.evaluate((node) => [node.min, node.max]), ['1', '3600']);
      const posts = [];
      page.on('request', (request) => request.url().includes('path=%2Fapi%2Fconfig') && request.method() === 'POST' && posts.push(request));
      await slideshow.fill('0');
      await page.click('#config-save');
      await page.waitForFunction(
        () => document.querySelector('#config-feedback .feedback-text')?.textContent === 'Slideshow must be a whole number from 1 to 3600.',
      );
      assert.equal(await slideshow.getAttribute('aria-invalid'), 'true');
      assert.equal(await page.locator('#config-feedback button').count(), 0);
      assert.equal(posts.length, 0);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'slideshow');
      // The device refuses a value the page let through: the input stays.
      await lab.world.answer(SHOP.address, '/api/config', { status: 400, body: { ok: false, error: 'slideshow must be a whole number from 1 to 3600' } });
      try {
        await slideshow.fill('25');
        await page.click('#config-save');
        await page.waitForFunction(() => document.querySelector('#config-feedback .feedback-text')?.textContent.startsWith('The device refused this request.'));
        assert.equal(await slideshow.inputValue(), '25');
        assert.equal(await slideshow.getAttribute('aria-invalid'), 'true');
        assert.equal(await page.locator('#config-feedback button').count(), 0);
      } finally {
        await lab.world.answer(SHOP.address, '/api/config', {});
      }
      await slideshow.fill('25');
      await page.click('#config-save');
      await eventually(async () => (await lab.world.device(SHOP.address)).config.slideshow === 25, 'slideshow 25');
      await page.waitForFunction(() => !document.querySelector('#config-fields [aria-invalid]'));
      // Wi-Fi as words, not JSON; the orientation beside the rotation.
      assert.equal(await page.textContent('#config-fields [data-key="wifi"]'), 'No network set');
      assert.equal(await page.locator('#config-fields [data-key="orientation"]').count(), 0);
      assert.equal(await page.inputValue('#display-orientation'), 'landscape');
      assert.deepEqual(problems, []);
    });
  });
});

describe('the page after the host was started again', () => {
  lab.test('on the same origin the page takes the new session by itself; after an exit it offers Reconnect', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await lab.openConsole(context);
      await findDevices(page);
      await choose(page, SHOP);
      await page.waitForFunction(() => !document.getElementById('brightness').disabled);
      const before = await page.evaluate(() => window.TAVIX_LOCAL.token);
      await lab.world.restartHost();
      // The next refresh meets the new host and its new token.
      await page.click('#status-refresh');
      await page.waitForFunction((old) => window.TAVIX_LOCAL.token !== old && document.getElementById('host-state').dataset.state === 'connected', before, {
        timeout: 30000,
      });
      assert.equal(await visible(page, '#banner'), false);
      await page.focus('#brightness');
      await page.keyboard.press('Home');
      await eventually(async () => (await lab.world.device(SHOP.address)).brightness === 0, 'brightness 0 through the new host');

      // Ended from the page's menu, then started again.
      await page.click('#app-menu summary');
      await page.click('#exit-button');
      await page.click('#exit-confirm');
      await page.waitForSelector('#closed-view', { state: 'visible' });
      await lab.world.restartHost();
      await page.waitForSelector('#closed-reconnect', { state: 'visible', timeout: 30000 });
      await page.click('#closed-reconnect');
      await connected(page);
      assert.equal(await visible(page, '#main'), true);
      assert.equal(await visible(page, '#closed-view'), false);
      await page.waitForFunction(() => !document.getElementById('network-switch').disabled);
      assert.equal(await page.textContent('#panel-id'), SHOP.device_id);
      assert.deepEqual(problems, []);
    });
  });
});
