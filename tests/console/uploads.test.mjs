// Which chosen files may go out, and the sentence that names the others;
// the limit they are judged by, as the host tells it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fetchWith, json } from './setup.mjs';
import { ApiError, describe, FALLBACK_RELAY_BYTES, readLimits, relayLimits, uploadFile } from '../../console/js/api.js';
import { i18n } from '../../console/js/i18n.js';
import { problemOf, problemSentence } from '../../console/js/sections/images.js';

const entry = (name, size, problem = '') => ({ file: { name, size }, problem });

// An upload that goes out and is answered at once, recording what was sent.
class FakeUpload {
  static sent = [];
  upload = { addEventListener() {} };
  listeners = {};
  open(method, target) {
    this.target = target;
  }
  setRequestHeader() {}
  addEventListener(name, listener) {
    this.listeners[name] = listener;
  }
  getResponseHeader() {
    return 'application/json';
  }
  send(file) {
    FakeUpload.sent.push(file.name);
    this.status = 200;
    this.responseText = '{"ok": true}';
    this.listeners.load();
  }
}

test('a file is held back for being empty, unreadable, too large or no picture, in that order', () => {
  // Before the host has told its limit, the default holds.
  const limit = FALLBACK_RELAY_BYTES;
  const table = [
    [entry('photo.png', 1000), ''],
    [entry('photo.png', limit), ''],
    [entry('big.png', limit + 1), 'tooLarge'],
    [entry('big.txt', limit + 1, 'notImage'), 'tooLarge'],
    [entry('notes.txt', 20, 'notImage'), 'notImage'],
    [entry('empty.png', 0, 'empty'), 'empty'],
    [entry('gone.png', 10, 'unreadable'), 'unreadable'],
  ];
  for (const [chosen, problem] of table) assert.equal(problemOf(chosen), problem, chosen.file.name);
  i18n.locale = 'en';
  assert.equal(
    problemSentence(entry('notes.txt', 20, 'notImage')),
    'notes.txt is not a picture a display can show (JPEG, PNG, GIF, WebP or BMP); it was not sent.',
  );
  assert.equal(problemSentence(entry('empty.png', 0, 'empty')), 'empty.png is empty; it was not sent.');
  i18n.locale = 'zh-CN';
  assert.equal(problemSentence(entry('empty.png', 0, 'empty')), 'empty.png 是空文件，未发送。');
  i18n.locale = 'en';
  assert.equal(problemSentence(entry('photo.png', 1000)), '');
});

test('limits the host does not give, or gives unusable, leave the default', async () => {
  const answers = [
    () => json(404, { ok: false, error: 'Unknown desktop endpoint' }),
    () => Promise.reject(new TypeError('Failed to fetch')),
    () => json(200, { ok: true }),
    () => json(200, { ok: true, relay_request_bytes: '4194304', relay_answer_bytes: null }),
    () => json(200, { ok: true, relay_request_bytes: 0, relay_answer_bytes: -1 }),
    () => json(200, { ok: true, relay_request_bytes: 4194304.5, relay_answer_bytes: Infinity }),
    () => new Response('<html>busy</html>', { status: 200, headers: { 'Content-Type': 'text/html' } }),
  ];
  for (const answer of answers) {
    fetchWith(answer);
    await readLimits();
    assert.deepEqual(relayLimits, { request: FALLBACK_RELAY_BYTES, answer: FALLBACK_RELAY_BYTES }, String(answer));
  }
});

test('once the host has told its limit, a file over it is refused and one under it goes out', async () => {
  // Twice the default: what the default alone would refuse must now go.
  const told = 2 * FALLBACK_RELAY_BYTES;
  const asked = [];
  fetchWith((url) => {
    asked.push(url);
    return json(200, { ok: true, relay_request_bytes: told, relay_answer_bytes: 3 * FALLBACK_RELAY_BYTES, request_body_bytes: 16777216 });
  });
  await readLimits();
  assert.deepEqual(asked, ['/api/app/limits']);

  const table = [
    [entry('between.png', FALLBACK_RELAY_BYTES + 1), ''],
    [entry('exact.png', told), ''],
    [entry('over.png', told + 1), 'tooLarge'],
  ];
  for (const [chosen, problem] of table) assert.equal(problemOf(chosen), problem, chosen.file.name);
  i18n.locale = 'en';
  assert.equal(problemSentence(entry('over.png', told + 1)), 'over.png is 2.00\u00a0MiB, more than the 2\u00a0MiB a device accepts; it was not sent.');

  // The upload itself holds to the same limit.
  globalThis.XMLHttpRequest = FakeUpload;
  const file = (name, size) => ({ name, size });
  await uploadFile('192.168.1.20', file('between.png', FALLBACK_RELAY_BYTES + 1), 'image/png', () => {});
  await uploadFile('192.168.1.20', file('exact.png', told), 'image/png', () => {});
  const refusal = await uploadFile('192.168.1.20', file('over.png', told + 1), 'image/png', () => {}).catch((error) => error);
  assert.deepEqual(FakeUpload.sent, ['between.png', 'exact.png']);
  assert.ok(refusal instanceof ApiError && refusal.kind === 'local', String(refusal));
  assert.match(describe(refusal, 'device'), /^This file is 2\.00\sMiB\. A device accepts at most 2\sMiB /);

  // The host's own refusals name its limits too, each the one it broke.
  const http = (text) => new ApiError({ kind: 'http', status: 400, text });
  assert.match(describe(http('Request body too large'), 'device'), /larger than the 2\sMiB a device accepts/);
  assert.match(describe(http('Device response too large'), 'device'), /more than 3\sMiB,/);
});
