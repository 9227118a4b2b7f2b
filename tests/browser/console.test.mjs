// The console page against the real host: what it shows, and that its
// controls change the host.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bootstrapData, hostRequest, launchBrowser, recordRequests, startHost, withContext } from './helpers.mjs';

const EXIT_LIMIT_MS = 5000;

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function hostInfo(host) {
  const { token } = await bootstrapData(host);
  const reply = await hostRequest(host, 'GET', '/api/app/info', { headers: { 'X-Tavix-Local-Token': token } });
  assert.equal(reply.status, 200, reply.text);
  return JSON.parse(reply.text);
}

// Opens the console and waits until it has heard from the host.
async function openConsole(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('info-version').textContent !== '—');
  await page.waitForFunction(() => !document.getElementById('network-switch').disabled);
  return { page, errors };
}

function shownInfo(page) {
  return page.evaluate(() => ({
    app: document.getElementById('info-app').textContent,
    version: document.getElementById('info-version').textContent,
    frontend_version: document.getElementById('info-frontend').textContent,
    channel: document.getElementById('info-channel').textContent,
  }));
}

describe('console page', () => {
  let host;

  before(async () => {
    host = await startHost();
  });

  after(async () => {
    await host?.stop();
  });

  test('shows the application facts from the host at every address it is served under', async () => {
    const info = await hostInfo(host);
    for (const address of ['', 'control/', 'control', 'index.html']) {
      await withContext(browser, async (context) => {
        const { page, errors } = await openConsole(context, host.url + address);
        assert.deepEqual(
          await shownInfo(page),
          {
            app: info.app,
            version: info.version,
            frontend_version: info.frontend_version,
            channel: info.channel,
          },
          address,
        );
        assert.equal(await page.getAttribute('#host-state', 'data-state'), 'connected', address);
        assert.deepEqual(errors, [], address);
      });
    }
  });

  test('the network switch changes the host state both ways', async () => {
    await withContext(browser, async (context) => {
      const { page } = await openConsole(context, host.url + 'control/');
      assert.equal(await page.isChecked('#network-switch'), false);
      for (const wanted of [true, false]) {
        await page.click('#network-switch');
        await page.waitForFunction((value) => {
          const toggle = document.getElementById('network-switch');
          return !toggle.disabled && toggle.checked === value;
        }, wanted);
        assert.equal((await bootstrapData(host)).networkEnabled, wanted);
      }
    });
  });

  test('the page shows a network mode switched on elsewhere', async () => {
    const { token } = await bootstrapData(host);
    const headers = { 'X-Tavix-Local-Token': token, 'Content-Type': 'application/json' };
    const switched = await hostRequest(host, 'POST', '/api/app/network-mode', { headers, body: '{"enabled": true}' });
    assert.deepEqual(JSON.parse(switched.text), { ok: true, enabled: true });
    try {
      await withContext(browser, async (context) => {
        const { page } = await openConsole(context, host.url + 'control/');
        assert.equal(await page.isChecked('#network-switch'), true);
      });
    } finally {
      await hostRequest(host, 'POST', '/api/app/network-mode', { headers, body: '{"enabled": false}' });
    }
  });

  test('keeps the host alive every 30 seconds with the token', async () => {
    await withContext(browser, async (context) => {
      const page = await context.newPage();
      await page.clock.install();
      const requests = recordRequests(page);
      await page.goto(host.url + 'control/');
      await page.waitForFunction(() => document.getElementById('info-version').textContent !== '—');
      const keepalive = `${host.origin}/api/app/keepalive`;
      const beats = () => requests.matching((r) => r.method() === 'POST' && r.url() === keepalive);
      await page.clock.runFor(29_000);
      assert.equal(beats().length, 0, 'a beat came early');
      const { token } = await bootstrapData(host);
      for (const advance of [1_000, 30_000]) {
        const answered = page.waitForResponse((r) => r.url() === keepalive);
        await page.clock.runFor(advance);
        const reply = await answered;
        assert.equal(reply.status(), 200);
        assert.equal((await reply.request().allHeaders())['x-tavix-local-token'], token);
      }
      assert.equal(beats().length, 2);
    });
  });

  test('follows the stored locale that the bootstrap script carried over', async () => {
    const cases = [
      { stored: { tavixUiLanguage: 'en-US' }, subtitle: 'LAN device console', lang: 'en' },
      { stored: { tavixUiLanguage: 'en-US', tavixLocale: 'zh-CN' }, subtitle: '局域网设备控制台', lang: 'zh-CN' },
    ];
    for (const { stored, subtitle, lang } of cases) {
      await withContext(browser, async (context) => {
        await context.addInitScript((entries) => {
          // Only on the first load, so the page's own choice can be read back.
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        }, stored);
        const { page } = await openConsole(context, host.url + 'control/');
        assert.equal(await page.textContent('.subtitle'), subtitle);
        assert.equal(await page.getAttribute('html', 'lang'), lang);
        // Switching language is remembered for the next load.
        const other = lang === 'en' ? 'zh-CN' : 'en';
        await page.click(`.lang-switch [data-locale="${other}"]`);
        await page.reload();
        await page.waitForFunction(() => document.getElementById('info-version').textContent !== '—');
        assert.equal(await page.getAttribute('html', 'lang'), other);
      });
    }
  });

  test('cancelling the confirmation leaves the host running', async () => {
    await withContext(browser, async (context) => {
      const { page } = await openConsole(context, host.url + 'control/');
      await page.click('#app-menu summary');
      await page.click('#exit-button');
      await page.click('#exit-dialog button[value="cancel"]');
      await page.waitForSelector('#exit-dialog', { state: 'hidden' });
      const health = await hostRequest(host, 'GET', '/api/health');
      assert.equal(health.status, 200);
      assert.equal(await page.isVisible('#main'), true);
    });
  });
});

describe('exit button', () => {
  test('ends the host process with status 0 and the page says so', async () => {
    const host = await startHost();
    try {
      await withContext(browser, async (context) => {
        const { page } = await openConsole(context, host.url + 'control/');
        await page.click('#app-menu summary');
        await page.click('#exit-button');
        await page.click('#exit-confirm');
        await page.waitForSelector('#closed-view', { state: 'visible' });
        assert.equal(await page.isHidden('#main'), true);
        assert.equal(await page.getAttribute('#host-state', 'data-state'), 'closed');
        let timer;
        const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), EXIT_LIMIT_MS)));
        const ended = await Promise.race([host.exited, timeout]);
        clearTimeout(timer);
        assert.deepEqual(ended, { code: 0, signal: null });
      });
    } finally {
      await host.stop();
    }
  });
});
