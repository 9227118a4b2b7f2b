// Updates from the console against the test cloud: the offered version and
// its notes, a failed install said in words, then an install whose download
// progress is shown and which hands over to the (stand-in) installer and
// ends the host.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withContext } from './helpers.mjs';
import { eventually, startWorld } from './world.mjs';

const NOTES = 'Faster uploads.\n<img src=x onerror=alert(1)> is now shown as text.';

let world;
let browser;

before(async () => {
  world = await startWorld({
    cloud: {
      package_size: 2 * 1024 * 1024,
      chunk_delay: 0.05,
      // A digest that the package does not have: the first install fails.
      manifest: { notes: NOTES, sha256: 'ab'.repeat(32) },
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await world?.stop();
});

describe('software update', () => {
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
      assert.equal(await page.textContent('#update-feedback'), 'The downloaded update failed its checksum test; please try again.');
      assert.equal((await world.hostStatus()).running, true);

      // The cloud now offers the package's real digest.
      await world.offer({ sha256: null });
      await page.click('#update-check');
      await page.waitForFunction(() => document.getElementById('update-check').textContent === 'Check again' && !document.getElementById('update-check').disabled);

      await page.evaluate(() => {
        const seen = (window.__updateProgress = []);
        const bar = document.getElementById('update-bar');
        new MutationObserver(() => seen.push([Number(bar.getAttribute('value')), document.getElementById('update-label').textContent])).observe(
          document.getElementById('update-progress'),
          { attributes: true, subtree: true, childList: true, characterData: true },
        );
      });
      await page.click('#update-install');
      await page.waitForSelector('#closed-view', { state: 'visible', timeout: 30000 });
      assert.equal(await page.textContent('#closed-title'), 'Installing the update');
      assert.match(await page.textContent('#closed-hint'), /^The program has closed to install 1\.4\.0 and starts again by itself/);

      const progress = await page.evaluate(() => window.__updateProgress);
      assert.ok(progress.some(([value, label]) => value > 0 && value < 100 && label === `Downloading… ${value}%`), JSON.stringify(progress));
      const [call] = await eventually(async () => (await world.installerCalls()).length && world.installerCalls(), 'the installer was started');
      assert.equal(call[call.indexOf('-TargetVersion') + 1], '1.4.0');
      assert.deepEqual(await eventually(async () => {
        const status = await world.hostStatus();
        return !status.running && status;
      }, 'the host ended'), { running: false, code: 0 });
      assert.deepEqual(problems, []);
    });
  });
});
