// Updates from the console against the test cloud: the offered version and
// its notes, a failed install said in words, then an install whose download
// progress (bytes, total, time left) is shown, which goes on when network
// mode is turned off, and which hands over to the (stand-in) installer and
// ends the host. Then a host without PowerShell that finds a failed install
// from its last run: the outcome is told once, in both languages, and the
// way to update is the package manager's.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withContext } from './helpers.mjs';
import { eventually, startWorld } from './world.mjs';

const NOTES = 'Faster uploads.\n<img src=x onerror=alert(1)> is now shown as text.';

let world;
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

describe('software update', () => {
  before(async () => {
    world = await startWorld({
      cloud: {
        package_size: 2 * 1024 * 1024,
        // Slow enough that the time left is shown for a while.
        chunk_delay: 0.15,
        // A digest that the package does not have: the first install fails.
        manifest: { notes: NOTES, sha256: 'ab'.repeat(32) },
      },
    });
  });
  after(async () => {
    await world?.stop();
  });

  test('checks, fails in words, then installs with progress and hands over to the installer', async () => {
    await withContext(browser, async (context) => {
      await context.addInitScript(() => localStorage.setItem('tavixLocale', 'en'));
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      page.on('dialog', (dialog) => problems.push(dialog.message()) && dialog.dismiss());
      await page.goto(world.url + 'control/');
      await page.waitForFunction(() => !document.getElementById('network-switch').disabled);
      assert.equal(await page.isVisible('#update-off'), true);
      assert.equal(await page.isVisible('#account-off'), true);

      await page.click('#network-switch');
      await page.waitForSelector('#update-check', { state: 'visible' });
      // With network mode on, the account says whether a login exists.
      await page.waitForFunction(() => document.getElementById('account-state').textContent === 'Not signed in.');

      await page.click('#update-check');
      await page.waitForFunction(() => document.getElementById('update-result').textContent === 'New version available: 1.4.0');
      assert.deepEqual(await page.$$eval('#update-notes p', (nodes) => nodes.map((node) => node.textContent)), [NOTES]);
      assert.equal(await page.textContent('#update-install'), 'Install 1.4.0');
      assert.equal(await page.isVisible('#update-restart-note'), true);

      await page.click('#update-install');
      await page.waitForFunction(() => document.getElementById('update-feedback').textContent !== '', null, { timeout: 30000 });
      assert.equal(
        await page.textContent('#update-feedback'),
        'The downloaded update does not match its checksum: it was damaged on the way or changed on the server, so nothing was installed. Please try again later.',
      );
      // One story: the install's own words, not the state's copy of them beside it.
      assert.equal(await page.isVisible('#update-state-error'), false);
      assert.equal((await world.hostStatus()).running, true);

      // The cloud now offers the package's real digest.
      await world.offer({ sha256: null });
      await page.click('#update-check');
      await page.waitForFunction(
        () => document.getElementById('update-check').textContent === 'Check again' && !document.getElementById('update-check').disabled,
      );

      await page.evaluate(() => {
        const seen = (window.__updateProgress = []);
        const bar = document.getElementById('update-bar');
        new MutationObserver(() => seen.push([Number(bar.getAttribute('value')), document.getElementById('update-label').textContent])).observe(
          document.getElementById('update-progress'),
          { attributes: true, subtree: true, childList: true, characterData: true },
        );
      });
      await page.click('#update-install');
      // Bytes, total and the time left, as the download runs.
      await page.waitForFunction(
        () => /^Downloading… \d+% · \d+\.\d of 2\.0 MB, about \d+ (s|min) left$/.test(document.getElementById('update-label').textContent),
        null,
        { timeout: 30000 },
      );
      // Network mode off during the download: the card says it goes on.
      await page.click('#network-switch');
      await page.waitForSelector('#update-network-note', { state: 'visible' });
      assert.match(await page.textContent('#update-network-note'), /the download under way still finishes/);
      assert.equal(await page.isVisible('#update-progress'), true);
      await page.waitForSelector('#closed-view', { state: 'visible', timeout: 30000 });
      assert.equal(await page.textContent('#closed-title'), 'Installing the update');
      assert.match(await page.textContent('#closed-hint'), /^The program has closed to install 1\.4\.0 and starts again by itself/);

      const progress = await page.evaluate(() => window.__updateProgress);
      assert.ok(
        progress.some(([value, label]) => value > 0 && value < 100 && label.startsWith(`Downloading… ${value}% · `)),
        JSON.stringify(progress),
      );
      const [call] = await eventually(async () => (await world.installerCalls()).length && world.installerCalls(), 'the installer was started');
      assert.equal(call[call.indexOf('-TargetVersion') + 1], '1.4.0');
      assert.deepEqual(
        await eventually(async () => {
          const status = await world.hostStatus();
          return !status.running && status;
        }, 'the host ended'),
        { running: false, code: 0 },
      );
      assert.deepEqual(problems, []);
    });
  });
});

describe('an update that cannot be installed here, after one that failed', () => {
  before(async () => {
    world = await startWorld({
      cloud: {
        powershell: false,
        status_record: {
          text: '\ufeff{"state":"failed","version":"1.4.0","message":"安装器退出代码：2；已尝试恢复旧版本","time":"2026-12-21T10:00:00"}',
          age: 30,
        },
      },
    });
  });
  after(async () => {
    await world?.stop();
  });

  test('tells the last outcome once in either language and names the package manager', async () => {
    await withContext(browser, async (context) => {
      await context.addInitScript(() => localStorage.getItem('tavixLocale') || localStorage.setItem('tavixLocale', 'zh-CN'));
      const page = await context.newPage();
      await page.goto(world.url + 'control/');
      await page.waitForSelector('#update-last', { state: 'visible' });
      assert.equal(await page.textContent('#update-last-text'), '上次更新到 1.4.0 未完成：安装器退出代码：2；已尝试恢复旧版本');
      assert.match(await page.textContent('#update-last-next'), /^旧版本仍可照常使用/);

      await page.click('.lang[data-locale="en"]');
      assert.equal(
        await page.textContent('#update-last-text'),
        'The last update to 1.4.0 did not finish: the setup program ended with code 2; the previous version was put back as far as possible',
      );
      await page.click('#update-last-dismiss');
      await page.waitForSelector('#update-last', { state: 'hidden' });

      await page.waitForFunction(() => !document.getElementById('network-switch').disabled);
      await page.click('#network-switch');
      await page.click('#update-check');
      await page.waitForFunction(() => document.getElementById('update-result').textContent === 'New version available: 1.4.0');
      assert.equal(await page.isVisible('#update-install'), false);
      assert.match(
        await page.textContent('#update-way'),
        /^This installation is updated by your system's package manager: use it to update Tavix LAN Control to 1\.4\.0/,
      );

      // Shown once: a new page of the same run says nothing more.
      await page.reload();
      await page.waitForFunction(() => document.getElementById('update-current').textContent !== '');
      await page.waitForFunction(async () => {
        const answer = await fetch('/api/app/update/details');
        return (await answer.json()).last_install === null;
      });
      assert.equal(await page.isVisible('#update-last'), false);
    });
  });
});
