// A failed call in words, and whether Retry is offered for it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fetchWith, json } from './setup.mjs';
import { ApiError, describe, fromDevice, get, retryable, unreachable } from '../../console/js/api.js';
import { TIMEOUT_TEXT } from '../../console/js/host_texts.js';
import { i18n } from '../../console/js/i18n.js';

const http = (status, text = '') => new ApiError({ kind: 'http', status, text });

// error, context, English, Chinese, retry offered
const CASES = [
  [http(504, TIMEOUT_TEXT), 'device', /^The device did not answer in time/, /^设备没有及时回应/, true],
  [http(502, 'connect: No route to host'), 'device', /^The device cannot be reached\./, /^无法连接设备/, true],
  [
    http(400, 'slideshow must be a whole number from 1 to 3600'),
    'device',
    /^The device refused this request\. Slideshow must be a whole number from 1 to 3600\.$/,
    /^设备拒绝了这个请求。幻灯片间隔必须是 1 到 3600 之间的整数。$/,
    false,
  ],
  [http(400, 'empty upload'), 'device', /The file is empty\.$/, /文件是空的。$/, false],
  [http(400, 'flash write protected'), 'device', /In the device's own words: “flash write protected”$/, /设备原话：“flash write protected”$/, false],
  [http(404, 'not found'), 'device', /^This device does not offer this function\./, /^此设备不支持这个功能。/, false],
  [http(400, 'Private device endpoint required'), 'device', /./, /^无法通过本程序访问此地址或此功能。$/, false],
  [http(400, 'Request body too large'), 'device', /1\sMiB/, /1\sMiB/, false],
  [http(403, 'Local application session required'), 'app', /has reconnected/, /页面已重新连接/, true],
  [http(500, '本地服务暂时不可用，请重试'), 'app', /./, /^程序遇到问题，请重试。$/, true],
  [new ApiError({ kind: 'network' }), 'app', /./, /^无法连接本机服务/, true],
  [new ApiError({ kind: 'local', key: 'images.tooLarge', vars: { size: '4 MiB' } }), 'device', /^This file is 4 MiB\./, /^此文件有 4 MiB。/, false],
  [http(400, '<html><body>Bad</body></html>'), 'device', /^The device refused this request\.$/, /^设备拒绝了这个请求。$/, false],
];

test('failed calls are said in both languages, with Retry only where a second try can help', () => {
  for (const [error, context, english, chinese, again] of CASES) {
    i18n.locale = 'en';
    assert.match(describe(error, context), english, `${error.status} ${error.text}`);
    i18n.locale = 'zh-CN';
    assert.match(describe(error, context), chinese, `${error.status} ${error.text}`);
    assert.equal(retryable(error), again, `retry for ${error.kind} ${error.status} ${error.text}`);
  }
  i18n.locale = 'en';
});

test('only the relay saying the device did not answer counts as unreachable; only the device itself as an answer', () => {
  // error, unreachable, from the device
  const table = [
    [http(504, TIMEOUT_TEXT), true, false],
    [http(502, 'connect failed'), true, false],
    [http(404, 'not found'), false, true],
    [http(400, 'bad json'), false, true],
    [http(500, 'oops'), false, true],
    [http(400, 'Private device endpoint required'), false, false],
    [http(403, 'Local application session required'), false, false],
    [new ApiError({ kind: 'network' }), false, false],
    [new ApiError({ kind: 'cancelled' }), false, false],
  ];
  for (const [error, gone, answered] of table) {
    assert.equal(unreachable(error), gone, `unreachable ${error.status} ${error.text}`);
    assert.equal(fromDevice(error), answered, `from the device ${error.status} ${error.text}`);
  }
});

test('a refusal names the session token its call left with, not the one the page took meanwhile', async () => {
  let answer;
  fetchWith(() => new Promise((resolve) => (answer = resolve)));
  window.TAVIX_LOCAL.token = 'first-start';
  const call = get('/api/app/info');
  // The host was started again and the page took its session while the
  // call was under way.
  window.TAVIX_LOCAL.token = 'second-start';
  answer(json(403, { ok: false, error: 'Local application session required' }));
  const refusal = await call.catch((error) => error);
  assert.equal(refusal.status, 403);
  assert.equal(refusal.token, 'first-start');
  window.TAVIX_LOCAL.token = 'test-token';
});
