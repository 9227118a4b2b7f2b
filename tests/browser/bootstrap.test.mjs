// The bootstrap script as Chromium runs it: its storage step and its fetch
// wrapper. The script is loaded into a page of the host's origin that has no
// console code (the health reply), so nothing else touches storage or fetch.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bootstrapData, launchBrowser, recordRequests, startHost, startRecorder, withContext } from './helpers.mjs';

const TOKEN_HEADER = 'x-tavix-local-token';

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function openOriginPage(context) {
  const page = await context.newPage();
  await page.goto(`${host.origin}/api/health`);
  return page;
}

function loadBootstrap(page) {
  return page.addScriptTag({ url: `${host.origin}/control/bootstrap.js` });
}

function readStorage(page) {
  return page.evaluate(() => Object.fromEntries(Object.entries(window.localStorage)));
}

describe('storage step', () => {
  const cases = [
    {
      name: 'copies the UI language when the locale is absent',
      before: { tavixUiLanguage: 'en-US' },
      after: { tavixUiLanguage: 'en-US', tavixLocale: 'en-US', tavixGuestMode: '1' },
    },
    {
      name: 'copies the UI language over an empty locale',
      before: { tavixUiLanguage: 'zh-CN', tavixLocale: '' },
      after: { tavixUiLanguage: 'zh-CN', tavixLocale: 'zh-CN', tavixGuestMode: '1' },
    },
    {
      name: 'leaves a non-empty locale alone',
      before: { tavixUiLanguage: 'en-US', tavixLocale: 'zh-CN' },
      after: { tavixUiLanguage: 'en-US', tavixLocale: 'zh-CN', tavixGuestMode: '1' },
    },
    {
      name: 'copies no empty UI language',
      before: { tavixUiLanguage: '' },
      after: { tavixUiLanguage: '', tavixGuestMode: '1' },
    },
    {
      name: 'sets guest mode on empty storage',
      before: {},
      after: { tavixGuestMode: '1' },
    },
    {
      name: 'keeps an empty guest mode, which counts as present',
      before: { tavixGuestMode: '' },
      after: { tavixGuestMode: '' },
    },
    {
      name: 'never overwrites guest mode',
      before: { tavixGuestMode: '0', tavixLocale: 'en' },
      after: { tavixGuestMode: '0', tavixLocale: 'en' },
    },
  ];

  for (const { name, before: stored, after: expected } of cases) {
    test(name, async () => {
      await withContext(browser, async (context) => {
        const page = await openOriginPage(context);
        await page.evaluate((entries) => {
          window.localStorage.clear();
          for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
        }, stored);
        await loadBootstrap(page);
        assert.deepEqual(await readStorage(page), expected);
      });
    });
  }

  // Each way of breaking storage must only skip the step, never the wrapper.
  const broken = [
    {
      name: 'local storage itself throws',
      script: () =>
        Object.defineProperty(window, 'localStorage', {
          configurable: true,
          get() {
            throw new DOMException('Access is denied for this document.', 'SecurityError');
          },
        }),
      probe: () => {
        try {
          void window.localStorage;
          return false;
        } catch (_) {
          return true;
        }
      },
    },
    {
      name: 'writes to storage throw',
      script: () => {
        Storage.prototype.setItem = function () {
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
      },
      probe: () => {
        try {
          window.localStorage.setItem('probe', 'x');
          return false;
        } catch (_) {
          return true;
        }
      },
    },
  ];

  for (const { name, script, probe } of broken) {
    test(`still installs the fetch wrapper when ${name}`, async () => {
      await withContext(browser, async (context) => {
        await context.addInitScript(script);
        const page = await openOriginPage(context);
        assert.equal(await page.evaluate(probe), true, 'the storage fault was not provoked');
        await loadBootstrap(page);
        const reply = await page.evaluate(async () => {
          const answer = await window.fetch('/api/app/info');
          return { status: answer.status, body: await answer.json() };
        });
        assert.equal(reply.status, 200);
        assert.equal(reply.body.ok, true);
      });
    });
  }
});

describe('fetch wrapper', () => {
  let context;
  let page;
  let requests;
  let recorder;
  let token;

  before(async () => {
    recorder = await startRecorder();
    context = await browser.newContext();
    page = await openOriginPage(context);
    requests = recordRequests(page);
    await loadBootstrap(page);
    token = (await bootstrapData(host)).token;
  });

  after(async () => {
    await context?.close();
    await recorder?.close();
  });

  test('exposes the bootstrap data under both page globals', async () => {
    const globals = await page.evaluate(() => ({
      token: window.TAVIX_LOCAL.token,
      same: window.TAVIX_DESKTOP === window.TAVIX_LOCAL,
    }));
    assert.match(globals.token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(globals.token, token);
    assert.equal(globals.same, true);
  });

  // Same-origin calls. `call` runs in the page (at /api/health) and must
  // return a fetch promise; `url` is what Chromium is expected to request.
  const sameOrigin = [
    {
      name: 'a root-relative /api/ path gains the token',
      call: "fetch('/api/app/info?case=path')",
      url: '/api/app/info?case=path',
      token: true,
    },
    {
      name: 'a relative name is resolved against the page before the check',
      call: "fetch('app/info?case=relative')",
      url: '/api/app/info?case=relative',
      token: true,
    },
    {
      name: 'an absolute same-origin URL gains the token',
      call: "fetch(location.origin + '/api/app/info?case=absolute')",
      url: '/api/app/info?case=absolute',
      token: true,
    },
    {
      name: 'a console file does not get the token',
      call: "fetch('/control/index.html?case=file')",
      url: '/control/index.html?case=file',
      token: false,
    },
    {
      name: 'a path that only starts like the API does not get the token',
      call: "fetch('/api?case=bare')",
      url: '/api?case=bare',
      token: false,
    },
    {
      name: 'a Request object keeps its own headers and gains the token',
      call: "fetch(new Request('/api/app/info?case=request', { headers: { 'X-Probe': 'from-request' } }))",
      url: '/api/app/info?case=request',
      token: true,
      present: { 'x-probe': 'from-request' },
    },
    {
      name: 'headers in the options replace those of the Request object',
      call: "fetch(new Request('/api/app/info?case=replace', { headers: { 'X-Probe': 'from-request' } }), { headers: { 'X-Other': 'from-options' } })",
      url: '/api/app/info?case=replace',
      token: true,
      present: { 'x-other': 'from-options' },
      absent: ['x-probe'],
    },
    {
      name: 'a Headers object in the options is kept',
      call: "fetch('/api/app/info?case=headers', { headers: new Headers({ 'X-Probe': 'headers-object' }) })",
      url: '/api/app/info?case=headers',
      token: true,
      present: { 'x-probe': 'headers-object' },
    },
    {
      name: 'a stale token in the options is replaced',
      call: "fetch('/api/app/info?case=stale', { headers: { 'X-Tavix-Local-Token': 'stale' } })",
      url: '/api/app/info?case=stale',
      token: true,
    },
    {
      name: 'the other options survive the copy',
      call: "fetch('/api/app/network-mode?case=post', { method: 'POST', body: '{\"enabled\": false}' })",
      url: '/api/app/network-mode?case=post',
      token: true,
      method: 'POST',
      reply: { ok: true, enabled: false },
    },
  ];

  for (const expected of sameOrigin) {
    test(expected.name, async () => {
      const reply = await page.evaluate(`(${expected.call}).then(async (r) => ({ status: r.status, text: await r.text() }))`);
      const sent = await requests.headersFor(host.origin + expected.url);
      if (expected.token) {
        assert.equal(sent[TOKEN_HEADER], token);
        // The host is the judge: an API call it admits carried the right token.
        assert.equal(reply.status, 200, reply.text);
      } else {
        assert.equal(sent[TOKEN_HEADER], undefined);
      }
      for (const [name, value] of Object.entries(expected.present || {})) assert.equal(sent[name], value, name);
      for (const name of expected.absent || []) assert.equal(sent[name], undefined, name);
      if (expected.method) {
        const [request] = requests.matching((r) => r.url() === host.origin + expected.url);
        assert.equal(request.method(), expected.method);
      }
      if (expected.reply) assert.deepEqual(JSON.parse(reply.text), expected.reply);
    });
  }

  test('calls to another origin never see the token', async () => {
    const calls = [`fetch('${recorder.origin}/api/app/info?case=string')`, `fetch(new Request('${recorder.origin}/api/app/info?case=request'))`];
    for (const call of calls) assert.equal(await page.evaluate(`(${call}).then((r) => r.status)`), 200, call);
    assert.deepEqual(
      recorder.seen.map((request) => request.url),
      ['/api/app/info?case=string', '/api/app/info?case=request'],
    );
    for (const request of recorder.seen) assert.equal(request.headers[TOKEN_HEADER], undefined, request.url);
  });
});
