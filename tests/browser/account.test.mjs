// The account card against the test cloud's account store: signing in with
// a password (kept across a restart of the host by its cookie file),
// refusals in the page's language, pairing by a code confirmed on a phone,
// signing out with the CSRF value; and the QR code the pairing shows, read
// back by a real QR reader.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withContext } from './helpers.mjs';
import { startWorld } from './world.mjs';

const ADA = { account: 'ada@example.test', password: 'correct horse', name: 'Ada Lovelace' };
const BOB = { account: 'bob@example.test', password: 'battery staple', name: 'Bob' };
const CAROL = { account: 'carol@example.test', password: 'tr0ub4dor', name: '王小红' };
const FAILED_LOGINS_ALLOWED = 3;
const SIGNED_IN_ADA = 'Signed in as Ada Lovelace (ada@example.test)';

let world;
let browser;
// The host's address; a restart moves it.
let hostUrl;

before(async () => {
  world = await startWorld({
    cloud: {
      accounts: Object.fromEntries([ADA, BOB, CAROL].map((person) => [person.account, [person.password, person.name]])),
      account_options: { failed_logins_allowed: FAILED_LOGINS_ALLOWED, pair_interval: 1 },
    },
  });
  hostUrl = world.url;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await world?.stop();
});

// The console at `url` with network mode on, once the account
// card knows whether someone is signed in.
async function openAccount(context, url, locale = 'en') {
  await context.addInitScript((chosen) => localStorage.setItem('tavixLocale', chosen), locale);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url + 'control/');
  await page.waitForFunction(() => !document.getElementById('network-switch').disabled);
  // Network mode belongs to the host: an earlier page may have switched it on.
  if (!(await page.isChecked('#network-switch'))) await page.click('#network-switch');
  await page.waitForFunction(() => document.getElementById('account-state').textContent !== '');
  return { page, problems };
}

function accountState(page) {
  return page.textContent('#account-state');
}

async function waitForText(page, id, text) {
  await page.waitForFunction(([node, wanted]) => document.getElementById(node).textContent === wanted, [id, text]);
}

async function signIn(page, person, password = person.password) {
  await page.fill('#account-name', person.account);
  await page.fill('#account-password', password);
  await page.click('#account-login');
}

function screenshotDir() {
  const dir = path.join(process.env.TAVIX_BUILD_DIR || '.', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// What a QR reader makes of a picture: the code's bytes as UTF-8 text.
function readQr(png) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-qr-')), 'code.png');
  fs.writeFileSync(file, png);
  try {
    return execFileSync('zbarimg', ['--raw', '-q', '-Sbinary', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString('utf8');
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

describe('account', () => {
  test('signs in, stays signed in after a restart of the host, and signs out with the CSRF value', async () => {
    await withContext(browser, async (context) => {
      const { page, problems } = await openAccount(context, hostUrl);
      assert.equal(await accountState(page), 'Not signed in.');
      assert.equal(await page.isVisible('#account-form'), true);
      assert.deepEqual(await page.$$eval('#account-form input', (inputs) => inputs.map((input) => [input.labels[0].textContent, input.autocomplete])), [
        ['Account', 'username'],
        ['Password', 'current-password'],
      ]);
      await signIn(page, ADA);
      await waitForText(page, 'account-state', SIGNED_IN_ADA);
      // Focus goes to the line that says who is signed in.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'account-state');
      assert.equal(await page.isVisible('#account-form'), false);
      assert.equal(await page.inputValue('#account-password'), '');
      assert.deepEqual(problems, []);
    });

    ({ url: hostUrl } = await world.restartHost());
    await withContext(browser, async (context) => {
      const { page, problems } = await openAccount(context, hostUrl);
      assert.equal(await accountState(page), SIGNED_IN_ADA);
      const sent = [];
      page.on('request', (request) => request.url().endsWith('/api/web/logout') && sent.push(request.headers()));
      await page.click('#account-logout');
      await page.waitForSelector('#account-form', { state: 'visible' });
      assert.equal(await accountState(page), 'Not signed in.');
      assert.equal(await page.textContent('#account-feedback'), 'Signed out.');
      assert.equal(sent.length, 1);
      assert.ok(sent[0]['x-tavix-csrf'], JSON.stringify(sent[0]));
      // The cloud's login has ended too, not only the page's view of it.
      await page.click('#account-refresh');
      await page.waitForFunction(() => document.getElementById('account-feedback').hidden);
      assert.equal(await accountState(page), 'Not signed in.');
      assert.deepEqual(problems, []);
    });
  });

  for (const { title, locale, person, password, answer, expected } of [
    { title: 'a wrong password', locale: 'en', person: CAROL, password: 'wrong', expected: 'The account or the password is wrong.' },
    { title: 'a wrong password, in Chinese', locale: 'zh-CN', person: CAROL, password: 'wrong', expected: '账号或密码不正确。' },
    { title: 'an empty password, refused before asking', locale: 'en', person: CAROL, password: '', expected: 'Enter the account and the password.' },
    {
      title: 'a refusal the console does not know',
      locale: 'en',
      person: CAROL,
      password: CAROL.password,
      answer: { status: 403, body: { ok: false, error: 'Account suspended' } },
      expected: 'The cloud service answered (its own words): “Account suspended”',
    },
    {
      title: 'a refusal the console does not know, in Chinese',
      locale: 'zh-CN',
      person: CAROL,
      password: CAROL.password,
      answer: { status: 401, body: { ok: false, error: 'Account suspended' } },
      expected: '云端服务回答（原文）：“Account suspended”',
    },
  ]) {
    test(`says in the page's language why a sign-in failed: ${title}`, async () => {
      await withContext(browser, async (context) => {
        const { page, problems } = await openAccount(context, hostUrl, locale);
        if (answer) {
          await page.route('**/api/web/login', (route) =>
            route.fulfill({ status: answer.status, contentType: 'application/json', body: JSON.stringify(answer.body) }),
          );
        }
        await signIn(page, person, password);
        await waitForText(page, 'account-feedback', expected);
        assert.equal(await page.isVisible('#account-form'), true);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'account-password');
        assert.equal(await page.isVisible('#account-logout'), false);
        assert.deepEqual(problems, []);
      });
    });
  }

  test('after repeated wrong passwords the cloud makes a person wait, and the page says so', async () => {
    await withContext(browser, async (context) => {
      const { page } = await openAccount(context, hostUrl);
      const attempt = async (password) => {
        const [reply] = await Promise.all([page.waitForResponse((answer) => answer.url().endsWith('/api/web/login')), signIn(page, BOB, password)]);
        return reply.status();
      };
      for (let count = 0; count < FAILED_LOGINS_ALLOWED; count++) {
        assert.equal(await attempt(`wrong ${count}`), 401);
        await waitForText(page, 'account-feedback', 'The account or the password is wrong.');
      }
      assert.equal(await attempt(BOB.password), 429);
      await waitForText(page, 'account-feedback', 'Too many sign-in attempts. Wait a few minutes and try again.');
      assert.equal(await accountState(page), 'Not signed in.');
      // The wait the cloud asked for counts down beside a button that waits with it.
      const left = () => page.textContent('#account-wait');
      const first = await left();
      assert.match(first, /^Too many sign-in attempts\. You can try again in [0-5]:\d\d\.$/);
      assert.equal(await page.isDisabled('#account-login'), true);
      await page.waitForFunction((shown) => document.getElementById('account-wait').textContent !== shown, first, { timeout: 3000 });
    });
  });

  test('pairing by code: the phone approves, and the console is signed in', async () => {
    await withContext(browser, async (context) => {
      const { page, problems } = await openAccount(context, hostUrl);
      await page.click('#account-pair');
      await page.waitForSelector('#account-pair-qr svg');
      const code = await page.textContent('#account-pair-code');
      const link = await page.textContent('#account-pair-link');
      assert.match(code, /^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
      assert.equal(link, `${new URL(await page.getAttribute('#account-pair-link', 'href')).href}`);
      assert.ok(link.endsWith(`/pair?code=${code}`), link);
      assert.equal(readQr(await page.locator('#account-pair-qr svg').screenshot()), link);
      assert.equal(await page.textContent('#account-pair-state'), 'Waiting for the confirmation on the phone…');
      assert.equal(await page.isVisible('#account-form'), false);
      // The code's time left, counting down.
      const left = await page.textContent('#account-pair-left');
      assert.match(left, /^This code is valid for \d+:\d\d more\.$/);
      await page.waitForFunction((shown) => document.getElementById('account-pair-left').textContent !== shown, left, { timeout: 3000 });

      assert.equal((await world.approvePairing(ADA.account)).code, code);
      await waitForText(page, 'account-state', SIGNED_IN_ADA);
      assert.equal(await page.isVisible('#account-pairing'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'account-state');

      await page.click('#account-logout');
      await page.waitForSelector('#account-form', { state: 'visible' });
      assert.deepEqual(problems, []);
    });
  });

  test('pairing by code: the code expires, the console says so and offers a new one', async () => {
    await withContext(browser, async (context) => {
      const { page, problems } = await openAccount(context, hostUrl, 'zh-CN');
      await page.click('#account-pair');
      await page.waitForSelector('#account-pair-qr svg');
      const first = await page.textContent('#account-pair-code');
      await world.expirePairing();
      await waitForText(page, 'account-pair-state', '此代码已过期。请获取新代码。');
      assert.equal(await page.isVisible('#account-pair-body'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'account-pair-again');

      await page.click('#account-pair-again');
      await page.waitForFunction((old) => {
        const code = document.getElementById('account-pair-code').textContent;
        return code && code !== old && document.querySelector('#account-pair-qr svg');
      }, first);
      await waitForText(page, 'account-pair-state', '正在等待手机上的确认…');
      await page.click('#account-pair-cancel');
      await page.waitForSelector('#account-form', { state: 'visible' });
      assert.equal(await page.isVisible('#account-pairing'), false);
      assert.equal(await accountState(page), '未登录。');
      assert.deepEqual(problems, []);
    });
  });

  test('pairing by code: a cloud that keeps saying "pending" is not asked past the code\'s lifetime', async () => {
    await withContext(browser, async (context) => {
      const { page } = await openAccount(context, hostUrl);
      const polls = [];
      const answer = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      await page.route('**/api/web/desktop/pair/start', (route) =>
        answer(route, { ok: true, code: 'ABCD-EFGH', verify_url: 'https://cloud.example/pair?code=ABCD-EFGH', expires_in: 2, interval: 1 }),
      );
      await page.route('**/api/desktop/pair/status?*', (route) => {
        polls.push(Date.now());
        return answer(route, { ok: true, state: 'pending', expires_in: 600, interval: 1 });
      });
      const started = Date.now();
      await page.click('#account-pair');
      await waitForText(page, 'account-pair-state', 'This code has expired. Get a new code.');
      const count = polls.length;
      assert.ok(count >= 1 && polls.every((when) => when - started < 4000), JSON.stringify(polls.map((when) => when - started)));
      // Nothing more is asked once the page has said so.
      await page.waitForTimeout(2500);
      assert.equal(polls.length, count);
    });
  });

  test('screenshots of the sign-in card and the pairing code, in both languages', async () => {
    const dir = screenshotDir();
    for (const locale of ['en', 'zh-CN']) {
      const suffix = locale === 'en' ? 'en' : 'zh';
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale });
      try {
        const { page } = await openAccount(context, hostUrl, locale);
        const card = page.locator('#account-card');
        await card.scrollIntoViewIfNeeded();
        await card.screenshot({ path: path.join(dir, `account-signin-${suffix}.png`) });
        await page.click('#account-pair');
        await page.waitForSelector('#account-pair-qr svg');
        await card.screenshot({ path: path.join(dir, `account-pairing-${suffix}.png`) });
      } finally {
        await context.close();
      }
    }
  });
});

describe('QR code', () => {
  // Sizes that reach versions 1, 4, 7 (version information), 8 and 10
  // (blocks of two sizes), text outside ASCII, and every mask pattern.
  const CASES = [
    ...['A', 'https://cloud.tavix.localhost:47443/pair?code=K7QM-2XPD', '配对代码：K7QM-2XPD ✓', 'x'.repeat(110), 'y'.repeat(150), 'z'.repeat(213)].map(
      (text) => ({ text }),
    ),
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((mask) => ({ text: `mask ${mask} `.repeat(12), mask })),
  ];

  test('reads back as the text it was made from', async () => {
    await withContext(browser, async (context) => {
      const page = await context.newPage();
      await page.goto(hostUrl + 'control/');
      for (const { text, mask } of CASES) {
        await page.evaluate(
          async ([value, forced]) => {
            const { qrSvg } = await import('/control/js/qr.js');
            const box = document.createElement('div');
            box.id = 'qr-under-test';
            box.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:300px;z-index:99';
            const svg = qrSvg(value, { mask: forced ?? undefined });
            svg.setAttribute('width', '300');
            svg.setAttribute('height', '300');
            box.append(svg);
            document.getElementById('qr-under-test')?.remove();
            document.body.append(box);
          },
          [text, mask ?? null],
        );
        assert.equal(readQr(await page.locator('#qr-under-test').screenshot()), text, `mask ${mask}`);
      }
    });
  });

  test('refuses a text longer than the largest version holds', async () => {
    await withContext(browser, async (context) => {
      const page = await context.newPage();
      await page.goto(hostUrl + 'control/');
      const outcome = await page.evaluate(async () => {
        const { qrModules } = await import('/control/js/qr.js');
        try {
          return qrModules('w'.repeat(214)).version;
        } catch (error) {
          return error.name;
        }
      });
      assert.equal(outcome, 'RangeError');
    });
  });
});
