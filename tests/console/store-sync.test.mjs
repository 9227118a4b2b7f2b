// The store against a stand-in of the host's device list routes: a browser
// list moved over on first use, a fresh profile taking the host's list, a
// change kept while the host is away and sent once it answers, a refused
// change not blocking the next, and a whole-list write that meets another
// page's write.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { json } from './setup.mjs';
import { hostList } from '../../console/js/host-list.js';
import { record } from '../../console/js/list.js';
import { store } from '../../console/js/store.js';

const SESSION_TEXT = 'Local application session required';
const FORMAT_TEXT = '设备列表格式无效';
const A = 'KPTW4-0000000000A1';
const B = 'KPTW4-0000000000B2';

// The browser's storage, in memory.
class MemoryStorage {
  constructor() {
    this.map = new Map();
  }
  get length() {
    return this.map.size;
  }
  key(index) {
    return [...this.map.keys()][index] ?? null;
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}
window.addEventListener ??= () => {};

// The host's list routes as the contract has them; `mode` makes it away
// ("down"), a new start that does not know the page's token ("stale"), or
// refuse entries of some devices for good (refuse: a set of IDs).
function standIn() {
  const host = { version: 0, devices: [], forgotten: [], mode: 'up', refuse: new Set(), entries: [], lists: 0, beforeList: null };
  const merge = (id, fields) => {
    let device = host.devices.find((item) => item.device_id === id);
    if (!device) {
      device = record({ device_id: id, added: 1 });
      host.devices.push(device);
    }
    Object.assign(device, record({ ...device, ...fields }));
    host.forgotten = host.forgotten.filter((item) => item !== id);
    return device;
  };
  window.fetch = async (url, options = {}) => {
    if (host.mode === 'down') throw new TypeError('Failed to fetch');
    if (host.mode === 'stale') return json(403, { ok: false, error: SESSION_TEXT });
    const body = options.body ? JSON.parse(options.body) : null;
    const answer = () => ({ ok: true, version: host.version, devices: host.devices, forgotten: host.forgotten });
    if (url === '/api/local/device-list' && options.method === 'GET') return json(200, answer());
    if (url === '/api/local/device-list') {
      host.lists += 1;
      host.beforeList?.();
      if (body.version !== host.version) return json(409, { ok: false, error: '设备列表已在别处更改，请重新读取' });
      host.version += 1;
      host.devices = body.devices.map(record);
      host.forgotten = body.forgotten;
      return json(200, answer());
    }
    if (url === '/api/local/device-list/entry') {
      host.entries.push(body);
      if (host.refuse.has(body.device_id)) return json(400, { ok: false, error: FORMAT_TEXT });
      host.version += 1;
      if (body.forget) {
        host.devices = host.devices.filter((item) => item.device_id !== body.device_id);
        host.forgotten.push(body.device_id);
        return json(200, { ok: true, version: host.version, device: null });
      }
      return json(200, { ok: true, version: host.version, device: merge(body.device_id, body.fields) });
    }
    return json(404, { ok: false, error: 'not found' });
  };
  return host;
}

const cached = (device) => window.localStorage.setItem('tavixDevice:' + device.device_id, JSON.stringify(record(device)));
const hostDevice = (host, id) => host.devices.find((device) => device.device_id === id);

beforeEach(() => {
  window.localStorage = new MemoryStorage();
  hostList.outbox = [];
  hostList.sending = false;
  hostList.running = null;
  Object.assign(store, { devices: [], listeners: [], synced: false, legacy: [], listProblem: null, selectedId: '' });
  store.chosen.clear();
  store.forgotten.clear();
});

test('on first use the browser’s own list moves to the host; the older installation’s name is the local name', async () => {
  const host = standIn();
  cached({ device_id: A, local_ip: '192.168.77.10', name: 'Hall', added: 5 });
  window.localStorage.setItem('tavixForgotten:' + 'KPTW4-0000000000C3', '1');
  store.load([
    { device_id: B, local_ip: '192.168.77.11', name: 'Window (old list)' },
    { device_id: 'KPTW4-0000000000C3', local_ip: '192.168.77.12', name: 'Gone' },
  ]);
  assert.deepEqual(
    store.devices.map((device) => device.device_id),
    [A],
    'the cache shows at once',
  );
  assert.equal(await store.sync(), true);
  await hostList.flush();
  assert.equal(host.lists, 1);
  assert.equal(hostDevice(host, A).name, 'Hall');
  assert.deepEqual(host.forgotten, ['KPTW4-0000000000C3']);
  // The device forgotten earlier stays forgotten; the other comes with its old name as the local one.
  assert.equal(hostDevice(host, 'KPTW4-0000000000C3'), undefined);
  assert.equal(hostDevice(host, B).name, 'Window (old list)');
  assert.equal(hostDevice(host, B).legacy_name, 'Window (old list)');
  // The device's own name, learnt later, goes beside it.
  store.setDeviceName(B, 'Panel 7');
  await hostList.flush();
  assert.equal(hostDevice(host, B).name, 'Window (old list)');
  assert.equal(hostDevice(host, B).device_name, 'Panel 7');
  assert.deepEqual(host.entries.at(-1), { device_id: B, fields: { device_name: 'Panel 7' } });
});

test('a fresh profile takes the host’s list; the cache follows it', async () => {
  const host = standIn();
  host.version = 4;
  host.devices = [record({ device_id: A, local_ip: '192.168.77.10', name: 'Hall', added: 1, groups: ['Window'] })];
  host.forgotten = [B];
  // A cached device the host was told to forget elsewhere goes.
  cached({ device_id: B, local_ip: '192.168.77.11', name: 'Old' });
  store.load([{ device_id: B, local_ip: '192.168.77.11', name: 'Window (old list)' }]);
  await store.sync();
  await hostList.flush();
  assert.deepEqual(store.devices, host.devices);
  assert.equal(host.lists, 0, 'no whole-list write over a list the host has');
  assert.deepEqual(host.entries, []);
  assert.equal(window.localStorage.getItem('tavixDevice:' + B), null);
  assert.deepEqual(JSON.parse(window.localStorage.getItem('tavixDevice:' + A)).groups, ['Window']);
});

test('a change made while the host is away or starting anew is kept, then sent with only its fields', async () => {
  const host = standIn();
  host.version = 1;
  host.devices = [record({ device_id: A, local_ip: '192.168.77.10', name: 'Hall', added: 1 })];
  store.load([]);
  await store.sync();
  for (const mode of ['down', 'stale']) {
    host.mode = mode;
    host.entries = [];
    store.rename(A, `Lobby ${mode}`);
    store.setGroups(A, ['Counter', mode]);
    await hostList.flush();
    assert.ok(hostList.outbox.length >= 1, `${mode}: kept`);
    assert.equal(store.get(A).name, `Lobby ${mode}`, `${mode}: shown meanwhile`);
    host.mode = 'up';
    // The host answers: a sync (as after a new session) keeps the change and sends it.
    await store.sync();
    assert.equal(store.get(A).name, `Lobby ${mode}`, `${mode}: the host's older name does not come back`);
    await hostList.flush();
    assert.deepEqual(hostList.outbox, []);
    // What reached the host: the two changed fields of that device, nothing else.
    const sent = host.entries.filter((entry) => entry.fields);
    assert.ok(
      sent.every((entry) => entry.device_id === A && Object.keys(entry.fields).every((key) => ['name', 'groups'].includes(key))),
      JSON.stringify(sent),
    );
    assert.deepEqual(Object.assign({}, ...sent.map((entry) => entry.fields)), { name: `Lobby ${mode}`, groups: ['Counter', mode] });
    assert.equal(hostDevice(host, A).name, `Lobby ${mode}`);
  }
});

test('a change the host refuses for good is said and does not block the next', async () => {
  const host = standIn();
  host.version = 1;
  host.devices = [record({ device_id: A, added: 1 }), record({ device_id: B, added: 2 })];
  host.refuse.add(A);
  store.load([]);
  await store.sync();
  store.rename(A, 'Refused');
  store.rename(B, 'Taken');
  store.forget(A);
  await hostList.flush();
  assert.deepEqual(hostList.outbox, []);
  assert.equal(hostDevice(host, B).name, 'Taken');
  assert.equal(store.listProblem.change.device_id, A);
  assert.equal(store.listProblem.error.text, FORMAT_TEXT);
});

test('a whole-list write that meets another page’s reads the list again', async () => {
  const host = standIn();
  cached({ device_id: A, local_ip: '192.168.77.10', name: 'Mine', added: 1 });
  // Another page writes its list between this page's read and write.
  host.beforeList = () => {
    if (host.version !== 0) return;
    host.beforeList = null;
    host.version = 1;
    host.devices = [record({ device_id: B, name: 'Theirs', added: 1 })];
  };
  store.load([]);
  assert.equal(await store.sync(), true);
  await hostList.flush();
  assert.equal(host.lists, 1);
  // Neither list is lost: theirs stands, this page's device went as an entry.
  assert.equal(hostDevice(host, B).name, 'Theirs');
  assert.equal(hostDevice(host, A).name, 'Mine');
  assert.deepEqual(store.devices.map((device) => device.device_id).sort(), [A, B]);
});
