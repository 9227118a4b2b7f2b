// The device's limits, said before anything is sent.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { i18n } from '../../console/js/i18n.js';
import { checkValue, inputBounds } from '../../console/js/limits.js';
import { problemText, refusedField } from '../../console/js/sections/config.js';

test('values inside and outside the limits of docs/device-api.md', () => {
  const table = [
    ['slideshow', 10, null],
    ['slideshow', 1, null],
    ['slideshow', 3600, null],
    ['slideshow', '20', null],
    ['slideshow', 0, 'err.dev.wholeNumber'],
    ['slideshow', 3601, 'err.dev.wholeNumber'],
    ['slideshow', 2.5, 'err.dev.wholeNumber'],
    ['slideshow', '', 'err.dev.wholeNumber'],
    ['slideshow', 'ten', 'err.dev.wholeNumber'],
    ['brightness', 101, 'err.dev.wholeNumber'],
    ['name', 'Shop window', null],
    ['name', '', 'limit.length'],
    ['name', 'x'.repeat(64), null],
    ['name', 'x'.repeat(65), 'limit.length'],
    // Characters, not UTF-16 units: 64 emoji are 64 characters.
    ['name', '📺'.repeat(64), null],
    ['ssid', 'x'.repeat(33), 'limit.maxLength'],
    ['ssid', '', null],
    ['unknown_field', 'anything', null],
  ];
  for (const [key, value, problem] of table) assert.equal(checkValue(key, value)?.key ?? null, problem, `${key} = ${JSON.stringify(value)}`);
  assert.deepEqual(inputBounds('slideshow'), { min: '1', max: '3600', step: '1' });
  assert.deepEqual(inputBounds('name'), { maxlength: '64', minlength: '1', required: true });
  assert.deepEqual(inputBounds('orientation'), {});
});

test('the sentence names the field by its label, in both languages; a refusal names its field', () => {
  i18n.locale = 'en';
  assert.equal(problemText(checkValue('slideshow', 0)), 'Slideshow must be a whole number from 1 to 3600.');
  assert.equal(problemText(checkValue('name', '')), 'Name on the device must have 1 to 64 characters.');
  i18n.locale = 'zh-CN';
  assert.equal(problemText(checkValue('slideshow', 0)), '幻灯片间隔必须是 1 到 3600 之间的整数。');
  i18n.locale = 'en';
  assert.equal(refusedField('slideshow must be a whole number from 1 to 3600'), 'slideshow');
  assert.equal(refusedField('storage full'), '');
});
