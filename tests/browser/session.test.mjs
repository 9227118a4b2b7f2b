// The page's session with the real host: a page left over from an earlier
// start, the host's end, and the language tables.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { hostRequest, bootstrapData, launchBrowser, startHost, withContext } from './helpers.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function openConsole(context, host) {
  const page = await context.newPage();
  await context.addInitScript(() => {
    if (!localStorage.getItem('tavixLocale')) localStorage.setItem('tavixLocale', 'en');
  });
  await page.goto(host.url + 'control/');
  await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
  return page;
}

describe('session', () => {
  let host;

  before(async () => {
    host = await startHost();
  });

  after(async () => {
    await host?.stop();
  });

  test('a refused token: the page takes the host’s session by itself, and the failed call can be sent again', async () => {
    await withContext(browser, async (context) => {
      const page = await openConsole(context, host);
      // What a page of an earlier start holds: a token this host never minted.
      await page.evaluate(() => {
        window.TAVIX_LOCAL.token = 'A'.repeat(43);
      });
      const refused = page.waitForResponse((r) => r.url().includes('/api/local/discovery'));
      await page.click('#find-devices');
      assert.equal((await refused).status(), 403);
      await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
      assert.equal(await page.evaluate(() => window.TAVIX_LOCAL.token), (await bootstrapData(host)).token);
      assert.equal(await page.isHidden('#banner'), true);
      assert.equal(await page.textContent('#discovery-result'), 'The program was started again and the page has reconnected. Please try once more.');
      await page.click('.lang-switch [data-locale="zh-CN"]');
      assert.equal(await page.textContent('#discovery-result'), '程序已重新启动，页面已重新连接。请再试一次。');
    });
  });

  test('a session that cannot be taken again says so, with Reconnect', async () => {
    await withContext(browser, async (context) => {
      const page = await openConsole(context, host);
      // The bootstrap script does not come: no new session to take.
      await page.route('**/control/bootstrap.js', (route) => route.abort('connectionrefused'));
      await page.evaluate(() => {
        window.TAVIX_LOCAL.token = 'A'.repeat(43);
      });
      await page.click('#find-devices');
      await page.waitForSelector('#banner-reload', { state: 'visible' });
      assert.equal(await page.getAttribute('#host-state', 'data-state'), 'expired');
      assert.equal(await page.textContent('#banner-reload'), 'Reconnect');
      await page.unroute('**/control/bootstrap.js');
      await page.click('#banner-reload');
      await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
      assert.equal(await page.isHidden('#banner'), true);
    });
  });

  test('every text exists in both languages', async () => {
    await withContext(browser, async (context) => {
      const page = await openConsole(context, host);
      const tables = await page.evaluate(async () => (await import('/control/js/i18n.js')).MESSAGES);
      // Counted texts have the forms their language needs ("x.one" in
      // English only), and an "x.other" in both.
      const plural = /\.(zero|one|two|few|many)$/;
      const zh = Object.keys(tables['zh-CN']).sort();
      const en = Object.keys(tables.en).sort();
      assert.deepEqual(
        zh.filter((key) => !plural.test(key)),
        en.filter((key) => !plural.test(key)),
      );
      for (const key of [...zh, ...en].filter((name) => plural.test(name))) {
        const other = key.replace(plural, '.other');
        assert.ok(other in tables.en && other in tables['zh-CN'], `${key} without ${other}`);
      }
      const keys = await page.$$eval('[data-i18n], [data-i18n-label], [data-i18n-placeholder]', (nodes) =>
        nodes.map((node) => node.dataset.i18n || node.dataset.i18nLabel || node.dataset.i18nPlaceholder),
      );
      assert.deepEqual(
        keys.filter((key) => !(key in tables.en)),
        [],
      );
      for (const table of Object.values(tables)) for (const [key, text] of Object.entries(table)) assert.ok(text.trim(), key);
    });
  });
});

describe('the host ends', () => {
  test('after the host has stopped, the next call says that the program must be started again', async () => {
    const host = await startHost();
    try {
      await withContext(browser, async (context) => {
        const page = await context.newPage();
        await page.clock.install();
        await context.addInitScript(() => localStorage.setItem('tavixLocale', 'en'));
        await page.goto(host.url + 'control/');
        await page.waitForFunction(() => document.getElementById('host-state').dataset.state === 'connected');
        // Ended from elsewhere (another window's exit button, the idle stop).
        const { token } = await bootstrapData(host);
        const exit = await hostRequest(host, 'POST', '/api/app/exit', { headers: { 'X-Tavix-Local-Token': token } });
        assert.equal(exit.status, 200);
        await host.exited;
        // The next keep-alive finds nobody there.
        await page.clock.runFor(30_000);
        await page.waitForSelector('#closed-view', { state: 'visible' });
        assert.equal(await page.textContent('#closed-title'), 'The program has ended');
        assert.match(await page.textContent('#closed-hint'), /Start the program again/);
        assert.equal(await page.isHidden('#main'), true);
        assert.equal(await page.getAttribute('#host-state', 'data-state'), 'closed');
        await page.click('.lang-switch [data-locale="zh-CN"]');
        assert.equal(await page.textContent('#closed-title'), '程序已结束');
      });
    } finally {
      await host.stop();
    }
  });
});
