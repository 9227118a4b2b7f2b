// The console against the real host inside the network lab, with simulated
// devices: discovery, the device list, the device panel, images, errors in
// plain words, hostile texts, and the screenshots of the main views. All
// LAN traffic stays inside the lab's namespaces.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import path from 'node:path';
import { describe } from 'node:test';
import { png, withContext } from './helpers.mjs';
import { connected, findDevices, item, labSuite, screenshotDir, select } from './lab.mjs';
import { eventually } from './world.mjs';

const MAX_LAN_BODY = 3145728;
const HOSTILE = '<img src=x onerror=alert(1)>';
const SHOP = { address: '192.168.77.10', device_id: 'KPTW4-0A1B2C3D4E01', name: 'Shop window' };
const COUNTER = { address: '192.168.77.11', device_id: 'RS-QVWT4-00AABBCCDD02', name: HOSTILE };
// Deaf to the broadcast: found only by asking its address, known from the legacy list.
const OFFICE = { address: '192.168.77.23', device_id: 'KPTW4-0A1B2C3D4E03', name: 'Back office', udp: false };
const LEGACY = [
  { device_id: OFFICE.device_id, name: 'Old office', local_ip: OFFICE.address },
  { device_id: 'KPTW4-0A1B2C3D4E99', name: '<b>bold</b><img src=x onerror=alert(2)>', local_ip: '' },
];
const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

const lab = labSuite({ devices: [SHOP, COUNTER, OFFICE], legacy: LEGACY });
const labTest = lab.test;
const openConsole = lab.openConsole;

async function listed(page) {
  return page.$$eval('#device-list li', (items) =>
    items.map((li) => ({
      id: li.dataset.deviceId,
      name: li.querySelector('.device-name').textContent,
      meta: li.querySelector('.device-meta').textContent,
      badges: [...li.querySelectorAll('.badge')].map((badge) => badge.textContent),
    })),
  );
}

// Records every value a progress bar and its label take, from now on.
function watchProgress(page, barId, labelId) {
  return page.evaluate(
    ([bar, label]) => {
      window.__seen = window.__seen || {};
      const seen = (window.__seen[bar] = { values: [], labels: [], visible: false });
      const barNode = document.getElementById(bar);
      const area = barNode.closest('.progress-area');
      new MutationObserver(() => {
        seen.values.push(Number(barNode.getAttribute('value')));
        seen.labels.push(document.getElementById(label).textContent);
        if (!area.classList.contains('idle')) seen.visible = true;
      }).observe(area, { attributes: true, subtree: true, childList: true, characterData: true });
    },
    [barId, labelId],
  );
}

const seenProgress = (page, barId) => page.evaluate((bar) => window.__seen[bar], barId);

describe('devices in the lab', () => {
  labTest('finds devices with progress, merges the legacy list and keeps the list across loads', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await openConsole(context);
      // Before any search: the older installation's list.
      let rows = await listed(page);
      assert.deepEqual(
        rows.map((row) => row.id),
        [OFFICE.device_id, LEGACY[1].device_id],
      );
      assert.equal(rows[0].name, 'Old office');
      assert.deepEqual(rows[1].badges, ['From an earlier version', 'Address unknown']);

      await watchProgress(page, 'discovery-bar', 'discovery-label');
      const reply = await findDevices(page);
      // The known address goes along, so a device deaf to the broadcast is asked directly.
      assert.equal(new URL(reply.url()).searchParams.get('ips'), OFFICE.address);
      assert.equal(new URL(reply.url()).searchParams.get('legacy'), null);
      const progress = await seenProgress(page, 'discovery-bar');
      assert.ok(progress.visible, 'the progress was never shown');
      assert.ok(
        progress.values.some((value) => value > 0 && value < 100),
        `no progress: ${progress.values}`,
      );
      assert.ok(progress.labels.includes('Looking for devices…'));

      await page.waitForFunction((name) => [...document.querySelectorAll('.device-name')].some((node) => node.textContent === name), 'Shop window');
      rows = await listed(page);
      const byId = Object.fromEntries(rows.map((row) => [row.id, row]));
      assert.deepEqual(Object.keys(byId).sort(), [OFFICE.device_id, LEGACY[1].device_id, SHOP.device_id, COUNTER.device_id].sort());
      assert.equal(byId[SHOP.device_id].meta, `${SHOP.device_id} · ${SHOP.address}`);
      assert.deepEqual(byId[SHOP.device_id].badges, ['Found just now']);
      assert.deepEqual(byId[OFFICE.device_id].badges, ['Found just now']);
      assert.match(await page.textContent('#discovery-result'), /^Found 3 devices, 2 of them new\.$/);

      // Remembered in this browser: the list comes back on the next load.
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('#device-list li').length === 4);
      rows = await listed(page);
      assert.ok(rows.every((row) => !row.badges.includes('Found just now')));
      assert.equal(rows.find((row) => row.id === SHOP.device_id).meta, `${SHOP.device_id} · ${SHOP.address}`);

      // Forgotten devices leave the list, also after a reload.
      await item(page, LEGACY[1].device_id).locator('[data-action="forget"]').click();
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('#device-list li').length === 3);
      assert.deepEqual(problems, []);
    });
  });

  labTest('a whole-network search shows its progress and stops; a second one is told a search runs', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await openConsole(context, { locale: 'zh-CN' });
      await watchProgress(page, 'discovery-bar', 'discovery-label');
      await page.fill('#seed-address', '192.168.77.200');
      const answered = page.waitForResponse((r) => r.url().includes('/api/local/discovery?'), { timeout: 60000 });
      const started = Date.now();
      await page.click('#search-network');
      await page.waitForSelector('#stop-discovery', { state: 'visible' });
      // The sweep's label counts seconds against the expected total.
      await page.waitForFunction(() => /^正在搜索整个网络… [1-9]\d* 秒（最多约 47 秒）$/.test(document.getElementById('discovery-label').textContent));

      // Another tab of this browser shows the search as running, with the
      // time after which it may search again, and cannot start one.
      const tab = await context.newPage();
      await tab.goto(lab.world.url + 'control/');
      await connected(tab);
      await tab.waitForFunction(() => /^另一个窗口正在搜索设备。约 \d+ 秒后可以再次搜索。$/.test(document.getElementById('discovery-label').textContent));
      assert.equal(await tab.isDisabled('#find-devices'), true);
      assert.equal(await tab.isDisabled('#search-network'), true);
      // Another browser knows nothing of it; the host says a search runs.
      await withContext(lab.browser, async (elsewhere) => {
        const { page: other } = await openConsole(elsewhere, { locale: 'zh-CN' });
        await other.click('#find-devices');
        await other.waitForFunction(() => document.getElementById('discovery-result').textContent.startsWith('已有一个搜索正在进行'));
      });

      await page.click('#stop-discovery');
      const reply = await answered;
      // Over, for the other tab too.
      await tab.waitForFunction(() => !document.getElementById('find-devices').disabled);
      await tab.close();
      const params = new URL(reply.url()).searchParams;
      assert.equal(params.get('legacy'), '1');
      assert.equal(params.get('seed'), '192.168.77.200');
      assert.ok(Date.now() - started < 20000, 'the stop did not end the search early');
      await page.waitForFunction(() => document.getElementById('discovery-result').textContent.startsWith('搜索已停止。'));
      assert.equal(await page.isHidden('#stop-discovery'), true);
      assert.equal(await page.getAttribute('#discovery-progress', 'class'), 'progress-area idle');
      const progress = await seenProgress(page, 'discovery-bar');
      assert.ok(
        progress.values.some((value) => value > 0 && value < 95),
        `no progress: ${progress.values}`,
      );
      // What the broadcast found before the stop is in the list.
      for (const device of [SHOP, COUNTER]) assert.equal(await item(page, device.device_id).count(), 1);
    });
  });

  labTest('a found device is renamed and controlled; its state changes on the device', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await openConsole(context);
      await findDevices(page);
      await select(page, SHOP);
      assert.equal(await page.textContent('#panel-name'), 'Shop window');

      // The local name replaces the device's own in the list and the panel,
      // and stays; the device's own name is offered and changed too.
      await item(page, SHOP.device_id).locator('[data-action="rename"]').click();
      await page.fill('#rename-input', 'Front window');
      assert.equal(await page.textContent('label[for="rename-device"]'), "Also change the device's own name (Shop window) to this one");
      await page.check('#rename-device');
      await page.press('#rename-input', 'Enter');
      await page.waitForFunction(() => document.getElementById('panel-name').textContent === 'Front window');
      await eventually(async () => (await lab.world.device(SHOP.address)).config.name === 'Front window', "the device's own name");
      await page.reload();
      await page.waitForFunction(
        (id) => document.querySelector(`#device-list li[data-device-id="${id}"] .device-name`)?.textContent === 'Front window',
        SHOP.device_id,
      );

      await select(page, SHOP);
      // Brightness from the keyboard: Home, then five steps up.
      await page.focus('#brightness');
      await page.keyboard.press('Home');
      for (let step = 0; step < 5; step += 1) await page.keyboard.press('ArrowRight');
      await eventually(async () => (await lab.world.device(SHOP.address)).brightness === 5, 'brightness 5 on the device');
      await page.waitForFunction(() => document.getElementById('brightness-value').textContent === '5');

      await page.uncheck('#display-on');
      await eventually(async () => (await lab.world.device(SHOP.address)).display.on === false, 'display off');
      await page.check('#power-standby');
      await eventually(async () => (await lab.world.device(SHOP.address)).power.sleeping === true, 'standby');

      await page.click('#set-time');
      await page.waitForFunction(() => document.getElementById('time-feedback').textContent === "Set from this computer's clock.");
      const clock = (await lab.world.device(SHOP.address)).time;
      assert.ok(Math.abs(clock.epoch - Date.now() / 1000) < 10, `device clock ${clock.epoch}`);
      // The time only: the device keeps its own zone.
      assert.deepEqual([clock.timezone, clock.utc_offset_minutes], ['Asia/Shanghai', 480]);

      await page.click('#find-device');
      await page.waitForFunction(() => document.getElementById('find-feedback').textContent === 'The device shows itself for 10 seconds.');
      assert.equal((await lab.world.device(SHOP.address)).find.blinking, true);

      // Configuration: a changed field goes to the device; its answer is shown.
      const slideshow = page.locator('#config-fields input[data-key="slideshow"]');
      await slideshow.fill('30');
      await page.click('#config-save');
      await page.waitForFunction(() => document.querySelector('#config-feedback .feedback-text')?.textContent === 'Saved.');
      assert.equal((await lab.world.device(SHOP.address)).config.slideshow, 30);
      assert.equal(await slideshow.inputValue(), '30');

      // Wi-Fi: this computer lists no networks (not Windows), so a text field.
      assert.equal(await page.isVisible('#wifi-ssid'), true);
      assert.equal(await page.isHidden('#wifi-select'), true);
      await page.fill('#wifi-ssid', 'Shop guest');
      await page.fill('#wifi-password', 'secret-pass');
      await page.click('#wifi-send');
      await page.waitForFunction(() => document.getElementById('wifi-feedback').textContent === 'The device has stored the Wi-Fi settings.');
      const stored = await lab.world.device(SHOP.address);
      assert.deepEqual(stored.config.wifi, { ssid: 'Shop guest', configured: true });
      assert.equal(stored.wifi_password_set, true);
      assert.equal(await page.inputValue('#wifi-password'), '');
      await page.waitForFunction(() => document.querySelector('#config-fields [data-key="wifi"]')?.textContent === 'Network Shop guest set');
      assert.ok(!(await page.textContent('#panel')).includes('secret-pass'));
      assert.deepEqual(problems, []);
    });
  });

  labTest('images: an upload of exactly 3 MiB arrives byte for byte with its progress; more is refused before sending; delete and clear', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await openConsole(context);
      await findDevices(page);
      await select(page, COUNTER);
      await page.waitForFunction(() => document.querySelectorAll('#image-list li').length === 2);

      // A JPEG's first bytes, so the page takes it for the picture it claims to be.
      const image = randomBytes(MAX_LAN_BODY);
      image.set([0xff, 0xd8, 0xff, 0xe0]);
      const uploads = [];
      page.on('request', (request) => request.url().includes('%2Fupload') && uploads.push(request));
      // A slower line, so the upload's progress has steps to show.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * 1024 * 1024 });
      await watchProgress(page, 'upload-bar', 'upload-label');
      await page.setInputFiles('#image-file', { name: '照片 photo.jpg', mimeType: 'image/jpeg', buffer: image });
      await page.click('#image-upload');
      await page.waitForFunction(() => document.getElementById('images-feedback').textContent === '照片 photo.jpg uploaded.', null, { timeout: 30000 });
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

      const stored = (await lab.world.device(COUNTER.address)).images.find((entry) => entry.name === '照片 photo.jpg');
      assert.deepEqual(stored, { name: '照片 photo.jpg', type: 'image/jpeg', size: MAX_LAN_BODY, sha256: createHash('sha256').update(image).digest('hex') });
      const progress = await seenProgress(page, 'upload-bar');
      assert.ok(progress.visible);
      assert.ok(
        progress.values.some((value) => value > 0 && value < 100),
        `no steps: ${progress.values}`,
      );
      assert.ok(
        progress.labels.some((label) => /^Uploading… \d+%$/.test(label)),
        progress.labels.join('|'),
      );
      // The token header is set by the upload itself: fetch's wrapper does not see it.
      assert.equal(uploads.length, 1);
      assert.ok((await uploads[0].allHeaders())['x-tavix-local-token']);
      await page.waitForFunction(() => [...document.querySelectorAll('.image-name')].some((node) => node.textContent === '照片 photo.jpg'));

      // One byte more is refused at once, in words, without a request.
      await page.setInputFiles('#image-file', { name: 'big.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(MAX_LAN_BODY + 1) });
      await page.waitForFunction(() =>
        /^This file is 3\.00\sMiB\. A device accepts at most 3\sMiB/.test(document.getElementById('images-feedback').textContent),
      );
      await page.click('#image-upload');
      assert.equal(uploads.length, 1);
      assert.equal(await page.getAttribute('#images-feedback', 'class'), 'error-text');

      await page.click('#image-list li:has-text("welcome.png") button');
      await eventually(async () => !(await lab.world.device(COUNTER.address)).images.some((entry) => entry.name === 'welcome.png'), 'welcome.png deleted');
      await page.waitForFunction(() => document.querySelectorAll('#image-list li').length === 2);

      await page.click('#image-clear');
      await page.click('#clear-confirm');
      await eventually(async () => (await lab.world.device(COUNTER.address)).images.length === 0, 'images cleared');
      await page.waitForSelector('#image-none', { state: 'visible' });
      assert.match(await page.textContent('#transfer-status'), /^Transfer: idle · 3\.00\sMiB received in all/);
    });
  });

  labTest('images: several dropped at once with previews, a large picture shrunk in the browser, thumbnails kept', async () => {
    await withContext(lab.browser, async (context) => {
      const { page, problems } = await openConsole(context);
      await findDevices(page);
      await select(page, SHOP);
      const small = { red: png(8, 8, () => [220, 30, 30]), blue: png(8, 8, () => [30, 30, 220]) };
      const dropped = await page.evaluateHandle(
        (files) => {
          const transfer = new DataTransfer();
          for (const [name, base64] of files)
            transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type: 'image/png' }));
          return transfer;
        },
        Object.entries(small).map(([name, bytes]) => [`${name}.png`, bytes.toString('base64')]),
      );
      await page.dispatchEvent('#image-form', 'drop', { dataTransfer: dropped });
      await page.waitForFunction(() => document.querySelectorAll('#image-queue img.image-thumb').length === 2);
      assert.equal(await page.textContent('#image-file-name'), '2 files chosen');
      await page.click('#image-upload');
      await page.waitForFunction(() => document.querySelector('#images-feedback .feedback-text')?.textContent === '2 images uploaded.');
      const stored = Object.fromEntries((await lab.world.device(SHOP.address)).images.map((image) => [image.name, image.sha256]));
      for (const [name, bytes] of Object.entries(small)) assert.equal(stored[`${name}.png`], createHash('sha256').update(bytes).digest('hex'));
      // Thumbnails of what this browser sent, also after a reload.
      const thumbnails = () =>
        page.$$eval('#image-list li', (items) =>
          items.filter((li) => li.querySelector('img.image-thumb')).map((li) => li.querySelector('.image-name').textContent),
        );
      await eventually(async () => (await thumbnails()).length === 2, 'two thumbnails');
      await page.reload();
      await select(page, SHOP);
      await eventually(async () => (await thumbnails()).sort().join() === 'blue.png,red.png', 'thumbnails after a reload');

      // Over the relay's limit: shrunk here, on request, then sent.
      const big = png(1200, 1000, () => [Math.random() * 256, Math.random() * 256, Math.random() * 256]);
      assert.ok(big.length > MAX_LAN_BODY);
      await page.setInputFiles('#image-file', { name: 'noise.png', mimeType: 'image/png', buffer: big });
      await page.click('#images-feedback button:has-text("Shrink it here")');
      await page.waitForFunction(() => /^Made smaller: noise\.jpg/.test(document.querySelector('#images-feedback .feedback-text')?.textContent));
      await page.click('#image-upload');
      await page.waitForFunction(() => document.querySelector('#images-feedback .feedback-text')?.textContent === 'noise.jpg uploaded.', null, {
        timeout: 30000,
      });
      const sent = (await lab.world.device(SHOP.address)).images.find((image) => image.name === 'noise.jpg');
      assert.equal(sent.type, 'image/jpeg');
      assert.ok(sent.size > 0 && sent.size <= MAX_LAN_BODY, `${sent.size} bytes`);
      assert.deepEqual(problems, []);
    });
  });

  labTest('failures show as a sentence in the page language next to the control', async () => {
    await withContext(lab.browser, async (context) => {
      const { page } = await openConsole(context);
      await findDevices(page);
      await select(page, OFFICE);
      try {
        // The device drops the connection: the host answers 502.
        await lab.world.answer(OFFICE.address, '/api/brightness', { kind: 'close' });
        await page.focus('#brightness');
        await page.keyboard.press('End');
        const unreachable = 'The device cannot be reached. Check that it is on and in the same network.';
        // The sentence, then a Retry button.
        await page.waitForFunction((text) => document.querySelector('#brightness-feedback .feedback-text')?.textContent === text, unreachable);
        assert.equal(await page.textContent('#brightness-feedback button'), 'Retry');
        await page.click('.lang-switch [data-locale="zh-CN"]');
        assert.equal(await page.textContent('#brightness-feedback .feedback-text'), '无法连接设备。请确认设备已开机并在同一网络中。');
        await page.click('.lang-switch [data-locale="en"]');

        // A value outside the device's limits: said before sending, in its words.
        await page.locator('#config-fields input[data-key="slideshow"]').fill('0');
        await page.click('#config-save');
        await page.waitForFunction(() => document.getElementById('config-feedback').textContent.startsWith('Slideshow must'));
        assert.equal(await page.textContent('#config-feedback .feedback-text'), 'Slideshow must be a whole number from 1 to 3600.');
        // The device refuses a value: its own short reason is kept.
        await lab.world.answer(OFFICE.address, '/api/config', { status: 400, body: { ok: false, error: 'slideshow must be a whole number from 1 to 3600' } });
        await page.locator('#config-fields input[data-key="slideshow"]').fill('15');
        await page.click('#config-save');
        await page.waitForFunction(() => document.getElementById('config-feedback').textContent.startsWith('The device refused'));
        assert.equal(
          await page.textContent('#config-feedback .feedback-text'),
          'The device refused this request. Slideshow must be a whole number from 1 to 3600.',
        );
        // A sentence the console does not know is shown as the device's own.
        await lab.world.answer(OFFICE.address, '/api/config', { status: 400, body: { ok: false, error: 'flash write protected' } });
        await page.locator('#config-fields input[data-key="slideshow"]').fill('20');
        await page.click('#config-save');
        await page.waitForFunction(() => document.querySelector('#config-feedback .feedback-text').textContent.includes('flash'));
        assert.equal(
          await page.textContent('#config-feedback .feedback-text'),
          "The device refused this request. In the device's own words: “flash write protected”",
        );
        await page.click('.lang-switch [data-locale="zh-CN"]');
        assert.equal(await page.textContent('#config-feedback .feedback-text'), '设备拒绝了这个请求。设备原话：“flash write protected”');
        await page.click('.lang-switch [data-locale="en"]');
        await lab.world.answer(OFFICE.address, '/api/config', {});

        await lab.world.answer(OFFICE.address, '/api/brightness', {});

        // A device that never answers a reading: the host gives up after 4 s.
        await lab.world.answer(OFFICE.address, '/api/time', { kind: 'silent' });
        await select(page, SHOP);
        await select(page, OFFICE);
        await page.waitForFunction(() => document.getElementById('time-feedback').textContent.startsWith('The device did not answer in time'), null, {
          timeout: 15000,
        });
        const texts = await page.$$eval('[id$="-feedback"]', (nodes) => nodes.map((node) => node.textContent));
        assert.ok(
          texts.every((text) => !text.includes('[object') && !text.includes('Error:')),
          texts.join('|'),
        );
      } finally {
        await lab.world.answer(OFFICE.address, '/api/brightness', {});
        await lab.world.answer(OFFICE.address, '/api/config', {});
        await lab.world.answer(OFFICE.address, '/api/time', {});
      }
    });
  });

  labTest('hostile names and values show as characters and run nothing', async () => {
    await withContext(lab.browser, async (context) => {
      // Wi-Fi names as a Windows computer would list them.
      await context.route('**/api/local/wifi', (route) => route.fulfill({ json: { networks: [HOSTILE, 'Home'], manual: false } }));
      const { page, problems } = await openConsole(context);
      await findDevices(page);
      // The device's own name, asked after the discovery.
      await page.waitForFunction((name) => [...document.querySelectorAll('.device-name')].some((node) => node.textContent === name), HOSTILE);
      await select(page, COUNTER);
      assert.equal(await page.textContent('#panel-name'), HOSTILE);
      assert.equal(await page.inputValue('#config-fields input[data-key="name"]'), HOSTILE);
      assert.deepEqual(await page.$$eval('#wifi-select option', (options) => options.map((option) => option.textContent)), ['Choose…', HOSTILE, 'Home']);
      // A local name of the same kind.
      await item(page, SHOP.device_id).locator('[data-action="rename"]').click();
      await page.fill('#rename-input', '<script>window.__ran = 1</script>');
      await page.press('#rename-input', 'Enter');
      await page.waitForFunction(() => [...document.querySelectorAll('.device-name')].some((node) => node.textContent === '<script>window.__ran = 1</script>'));

      assert.equal(await page.locator('img, script:not([src]), b').count(), 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.deepEqual(problems, []);
    });
  });

  labTest('every visible text follows the language; screenshots of the main views', async () => {
    const dir = screenshotDir();
    for (const [locale, width, height, name] of [
      ['zh-CN', 1280, 900, 'desktop-zh'],
      ['en', 1280, 900, 'desktop-en'],
      ['zh-CN', 360, 780, 'phone-zh'],
      ['en', 360, 780, 'phone-en'],
    ]) {
      const context = await lab.browser.newContext({ viewport: { width, height }, locale });
      try {
        const { page } = await openConsole(context, { locale });
        await findDevices(page);
        // The views as a person would keep them: hostile rows gone or renamed.
        // The host keeps the list: forgotten once, the row stays gone for the next views.
        await page.waitForFunction(() => document.getElementById('device-list').getAttribute('aria-busy') === 'false');
        const hostile = item(page, LEGACY[1].device_id).locator('[data-action="forget"]');
        if (await hostile.count()) await hostile.click();
        await item(page, COUNTER.device_id).locator('[data-action="rename"]').click();
        await page.fill('#rename-input', 'Counter');
        await page.press('#rename-input', 'Enter');
        await select(page, OFFICE);
        await page.waitForFunction(() => document.querySelectorAll('#status-list div').length > 0);
        // The language buttons name each language in itself.
        const visible = await page.evaluate(() => document.body.innerText.replace(document.querySelector('.lang-switch').innerText, ''));
        if (locale === 'en') assert.ok(!CJK.test(visible), `Chinese text in the English page: ${visible.match(/.{0,20}[\u3400-\u9fff].{0,20}/)}`);
        else assert.ok(CJK.test(visible));
        // No text is wider than the page at phone width.
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${name} scrolls sideways`);
        await page.screenshot({ path: path.join(dir, `${name}.png`) });
      } finally {
        await context.close();
      }
    }
  });
});
