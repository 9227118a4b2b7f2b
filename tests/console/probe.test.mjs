// The verdict on a device whose reading went unanswered: offline only when
// the status probe goes unanswered twice (the quick GET and the patient
// POST); slow when only the patient one is answered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fetchWith, json, never } from './setup.mjs';
import { callDevice, probe, slowness } from '../../console/js/device-call.js';
import { TIMEOUT_TEXT } from '../../console/js/host_texts.js';

const answers = {
  ok: () => new Response('Model: KPTW4\r\n', { status: 200, headers: { 'Content-Type': 'text/plain' } }),
  refused: () => json(405, { ok: false, error: 'method not allowed' }),
  timeout: () => json(504, { ok: false, error: TIMEOUT_TEXT }),
  unreachable: () => json(502, { ok: false, error: 'connect failed' }),
  silent: never,
};

let serial = 0;
const device = () => ({ device_id: `KPTW4-${String(++serial).padStart(12, '0')}`, local_ip: '192.168.77.10' });

test('the status probe: the quick GET, the patient POST, and the verdict', { timeout: 30000 }, async () => {
  // GET /status, POST /status, verdict
  const table = [
    ['ok', 'silent', 'online'],
    ['timeout', 'ok', 'slow'],
    ['timeout', 'refused', 'slow'],
    ['unreachable', 'ok', 'slow'],
    ['timeout', 'timeout', 'offline'],
    ['unreachable', 'unreachable', 'offline'],
    ['timeout', 'silent', 'offline'],
  ];
  for (const [quick, patient, verdict] of table) {
    fetchWith((url, options) => (url.includes('path=%2Fstatus') ? answers[options.method === 'POST' ? patient : quick]() : never()));
    const one = device();
    assert.equal(await probe(one), verdict, `GET ${quick}, POST ${patient}`);
    assert.equal(slowness.has(one.device_id), verdict === 'slow');
  }
});

test('a read that times out rejects with the probe’s verdict; one that answers clears slowness', { timeout: 30000 }, async () => {
  const one = device();
  let reads = 'timeout';
  fetchWith((url, options) => {
    if (url.includes('path=%2Fstatus')) return options.method === 'POST' ? answers.ok() : answers.timeout();
    return reads === 'timeout' ? answers.timeout() : json(200, { brightness: 60 });
  });
  await assert.rejects(callDevice(one, '/api/brightness').done, (error) => error.status === 504 && error.verdict === 'slow');
  assert.equal(slowness.has(one.device_id), true);
  // A command that gets through says nothing about reads.
  reads = 'answer';
  await callDevice(one, '/api/brightness', { method: 'POST', json: { brightness: 5 } }).done;
  assert.equal(slowness.has(one.device_id), true);
  await callDevice(one, '/api/brightness').done;
  assert.equal(slowness.has(one.device_id), false);
});

test('a command still pending hears the verdict while it waits; Cancel ends it', { timeout: 30000 }, async () => {
  const one = device();
  fetchWith((url, options) => (url.includes('path=%2Fstatus') && options.method === 'GET' ? answers.ok() : never()));
  const verdicts = [];
  const call = callDevice(one, '/api/time', { method: 'POST', json: { epoch: 1 }, onVerdict: (verdict) => verdicts.push(verdict) });
  // The verdict comes while the command still waits.
  for (const deadline = Date.now() + 10000; verdicts.length === 0 && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(verdicts, ['busy']);
  call.cancel();
  await assert.rejects(call.done, (error) => error.kind === 'cancelled');
});
