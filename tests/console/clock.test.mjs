// Setting a device's clock sends the moment only; the zone is its own choice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { clockBody, deviceZone, formatOffset, sameZone, wallClock, zoneBody, zoneText } from '../../console/js/clock.js';

test('the clock body carries the time and nothing of the zone; the zone body the zone and not the time', () => {
  const now = new Date('2026-12-21T10:00:00.900Z');
  assert.deepEqual(clockBody(now), { epoch: 1797847200 });
  const zone = zoneBody(now);
  assert.deepEqual(Object.keys(zone).sort(), ['timezone', 'utc_offset_minutes']);
  assert.equal(zone.utc_offset_minutes, 0 - now.getTimezoneOffset());
});

test('zones in words, and when choosing this computer’s would change nothing', () => {
  const shanghai = deviceZone({ timezone: 'Asia/Shanghai', utc_offset_minutes: 480 });
  const table = [
    // device answer, computer, shown, same
    [{ timezone: 'Asia/Shanghai', utc_offset_minutes: 480 }, { timezone: 'UTC', utc_offset_minutes: 0 }, 'Asia/Shanghai (UTC+08:00)', false],
    [{ timezone: 'Asia/Shanghai', utc_offset_minutes: 480 }, { timezone: 'Asia/Shanghai', utc_offset_minutes: 480 }, 'Asia/Shanghai (UTC+08:00)', true],
    [{ utc_offset_minutes: -210 }, { timezone: 'America/St_Johns', utc_offset_minutes: -210 }, 'UTC\u221203:30', true],
    [{ timezone: 'Europe/Berlin' }, { timezone: 'Europe/Berlin', utc_offset_minutes: 60 }, 'Europe/Berlin', false],
    [{ time: '2021-06-01T08:00:00' }, { timezone: 'UTC', utc_offset_minutes: 0 }, '', false],
  ];
  for (const [answer, computer, shown, same] of table) {
    const zone = deviceZone(answer);
    assert.equal(zoneText(zone), shown, JSON.stringify(answer));
    assert.equal(sameZone(zone, computer), same, JSON.stringify(answer));
  }
  assert.equal(formatOffset(840), 'UTC+14:00');
  assert.equal(formatOffset(-720), 'UTC\u221212:00');
  assert.deepEqual(shanghai, { timezone: 'Asia/Shanghai', utc_offset_minutes: 480 });
});

test('the device’s wall clock moves on from its answer, in its own offset', () => {
  const answer = { epoch: 1622505600, utc_offset_minutes: 480 };
  assert.equal(wallClock(answer), '2021-06-01 08:00:00');
  assert.equal(wallClock(answer, 65000), '2021-06-01 08:01:05');
  assert.equal(wallClock({ epoch: 1622505600 }), '2021-06-01 00:00:00');
  assert.equal(wallClock({ time: '2021-06-01T08:00:00' }), '');
  assert.equal(wallClock({ epoch: 1e20 }), '');
});
