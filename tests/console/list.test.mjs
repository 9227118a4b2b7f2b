// The device list's rules: names from an older installation, imported
// files, filters and sorts, the seed address, and the group queue.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { filterDevices, importedFields, legacyFields, parseExport, exportText, record, runQueue, seedProblem, sortDevices } from '../../console/js/list.js';

const device = (suffix, fields = {}) => record({ device_id: `KPTW4-0000000000${suffix}`, ...fields });

test('an older installation’s name becomes the local name the first time, and is never replaced after', () => {
  const row = { device_id: 'KPTW4-0000000000A1', local_ip: '192.168.77.11', name: 'Window (old list)' };
  // [the device as listed (null: not yet), the fields to change]
  const table = [
    [null, { local_ip: '192.168.77.11', name: 'Window (old list)', legacy_name: 'Window (old list)' }],
    [device('A1', { local_ip: '192.168.77.20', device_name: 'Panel 3' }), { legacy_name: 'Window (old list)', name: 'Window (old list)' }],
    [device('A1', { local_ip: '192.168.77.20', name: 'Front' }), { legacy_name: 'Window (old list)' }],
    [device('A1', { local_ip: '', legacy_name: 'Window (old list)', name: 'Window (old list)' }), { local_ip: '192.168.77.11' }],
    // Met again after the person renamed it, or cleared its name: left as it is.
    [device('A1', { local_ip: '192.168.77.11', legacy_name: 'Window (old list)', name: 'Front' }), null],
    [device('A1', { local_ip: '192.168.77.11', legacy_name: 'Window (old list)', device_name: 'Panel 3' }), null],
  ];
  for (const [known, fields] of table) assert.deepEqual(legacyFields(known, row), fields, JSON.stringify(known));
});

test('a record is checked as the host checks it', () => {
  const table = [
    [
      { device_id: 'kptw4-00000000000a', local_ip: '192.168.1.5' },
      { device_id: 'KPTW4-00000000000A', local_ip: '192.168.1.5' },
    ],
    [{ device_id: 'KPTW4-00000000000A', local_ip: '8.8.8.8' }, { local_ip: '' }],
    [{ device_id: 'KPTW4-00000000000A', local_ip: '192.168.1.255' }, { local_ip: '' }],
    [{ device_id: 'KPTW4-00000000000A', name: 'x'.repeat(100) }, { name: 'x'.repeat(80) }],
    [{ device_id: 'KPTW4-00000000000A', groups: [' Window ', 'Window', '', 7, 'y'.repeat(50)] }, { groups: ['Window', 'y'.repeat(40)] }],
    [
      { device_id: 'KPTW4-00000000000A', seen_at: -4, added: 1.5 },
      { seen_at: 0, added: 0 },
    ],
  ];
  for (const [raw, expected] of table) {
    const checked = record(raw);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(checked[key], value, `${JSON.stringify(raw)}: ${key}`);
  }
  assert.equal(record({ device_id: 'KPTW4-12' }), null);
  assert.equal(record('KPTW4-00000000000A'), null);
});

test('an exported list reads back; a file that is not a list is refused; an import merges', () => {
  const devices = [device('01', { name: 'Hall', groups: ['Window'], local_ip: '192.168.77.10' }), device('02', { device_name: 'Panel' })];
  assert.deepEqual(parseExport(exportText(devices)), devices);
  for (const text of ['', 'hello', '[]', '{"list": []}', '{"devices": "no"}', '{"devices": [{"device_id": "nope"}]}', '\u0089PNG'])
    assert.equal(parseExport(text), null, JSON.stringify(text));
  assert.deepEqual(parseExport('{"devices": []}'), []);

  const known = device('01', { name: 'Hall', groups: ['Window'], local_ip: '192.168.77.10', seen_at: 50 });
  const table = [
    [device('01', { name: 'Hall', groups: ['Window'] }), null],
    [device('01', { name: 'Lobby', groups: ['Counter'], seen_at: 10 }), { name: 'Lobby', groups: ['Window', 'Counter'] }],
    [device('01', { local_ip: '192.168.77.30', seen_at: 90 }), { local_ip: '192.168.77.30', seen_at: 90 }],
  ];
  for (const [incoming, fields] of table) assert.deepEqual(importedFields(known, incoming), fields, JSON.stringify(incoming));
  assert.deepEqual(importedFields(null, devices[1]), devices[1]);
});

test('filters by text, group and state; sorts by name, last seen, address and the added order', () => {
  const list = [
    device('01', { name: 'Hall', local_ip: '192.168.77.20', seen_at: 300, added: 1, groups: ['Ground floor'] }),
    device('02', { device_name: 'counter panel', local_ip: '192.168.77.3', seen_at: 100, added: 2, groups: ['Counter', 'Ground floor'] }),
    device('03', { legacy_name: 'Window (old list)', name: 'Window (old list)', local_ip: '', seen_at: 0, added: 3, groups: ['Window'] }),
    device('04', { name: 'attic', local_ip: '10.0.0.9', seen_at: 200, added: 4 }),
  ];
  const nameOf = (d) => d.name || d.device_name || d.device_id;
  const live = new Map([
    ['KPTW4-000000000001', 'online'],
    ['KPTW4-000000000002', 'offline'],
  ]);
  const liveness = (id) => live.get(id) || 'unknown';
  const ids = (devices) => devices.map((d) => d.device_id.slice(-2));
  const filters = [
    [{}, ['01', '02', '03', '04']],
    [{ text: 'COUNTER' }, ['02']],
    [{ text: 'old window' }, ['03']],
    [{ text: '192.168.77' }, ['01', '02']],
    [{ text: '000000000004' }, ['04']],
    [{ group: 'Ground floor' }, ['01', '02']],
    [{ group: 'Ground floor', text: 'hall' }, ['01']],
    [{ state: 'online' }, ['01']],
    [{ state: 'unknown' }, ['03', '04']],
    [{ text: 'floor', state: 'offline' }, ['02']],
    [{ group: 'Nowhere' }, []],
  ];
  for (const [filter, expected] of filters) assert.deepEqual(ids(filterDevices(list, filter, liveness, nameOf)), expected, JSON.stringify(filter));
  const sorts = [
    ['added', ['01', '02', '03', '04']],
    ['name', ['04', '02', '01', '03']],
    ['seen', ['01', '04', '02', '03']],
    // No address last.
    ['address', ['04', '02', '01', '03']],
  ];
  const shuffled = [list[2], list[0], list[3], list[1]];
  for (const [by, expected] of sorts) assert.deepEqual(ids(sortDevices(shuffled, by, nameOf, 'en')), expected, by);
});

test('the seed address follows the host’s rule', () => {
  const table = [
    ['', ''],
    ['  ', ''],
    ['192.168.77.10', ''],
    ['10.1.2.3', ''],
    ['172.16.0.1', ''],
    ['172.31.255.254', ''],
    ['192.168.77.300', 'discovery.badSeed'],
    ['192.168.77.0', 'discovery.badSeed'],
    ['192.168.77.255', 'discovery.badSeed'],
    ['172.32.0.1', 'discovery.badSeed'],
    ['8.8.8.8', 'discovery.badSeed'],
    ['192.168.077.10', 'discovery.badSeed'],
    ['192.168.77', 'discovery.badSeed'],
    ['192.168.77.10.1', 'discovery.badSeed'],
    ['192.168.77.1a', 'discovery.badSeed'],
    ['host.local', 'discovery.badSeed'],
  ];
  for (const [seed, problem] of table) assert.equal(seedProblem(seed), problem, seed);
});

test('the queue keeps at most its limit under way, runs every job once, and goes on past failures', async () => {
  for (const [count, atOnce] of [
    [10, 3],
    [2, 3],
    [0, 3],
    [7, 1],
  ]) {
    let running = 0;
    let most = 0;
    const ran = [];
    const releases = [];
    const done = runQueue(
      Array.from({ length: count }, (_, index) => index),
      async (index) => {
        running += 1;
        most = Math.max(most, running);
        await new Promise((resolve) => releases.push(resolve));
        running -= 1;
        ran.push(index);
        if (index % 3 === 0) throw new Error('failed');
      },
      atOnce,
    );
    // Let jobs end one by one, in a scrambled order of their start.
    while (ran.length < count) {
      // Every job that can start has started once the queue has had a turn.
      await new Promise((resolve) => setImmediate(resolve));
      assert.ok(running <= atOnce, `at most ${atOnce} under way`);
      releases.splice(releases.length > 1 ? 1 : 0, 1)[0]?.();
    }
    await done;
    assert.deepEqual(
      [...ran].sort((a, b) => a - b),
      Array.from({ length: count }, (_, index) => index),
    );
    assert.equal(most, Math.min(count, atOnce), `${count} jobs, ${atOnce} at once`);
  }
});
