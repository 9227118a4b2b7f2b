// The page's texts: both languages have every key (plural forms by each
// language's own rules) with the same placeholders; small formatters.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { formatCountdown } from '../../console/js/countdown.js';
import { MESSAGES } from '../../console/js/i18n.js';
import { bootstrapData } from '../../console/js/session.js';

const PLURAL = /\.(zero|one|two|few|many|other)$/;

function keysOf(locale) {
  const forms = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
  const keys = new Set();
  for (const key of Object.keys(MESSAGES[locale])) {
    const plural = PLURAL.exec(key);
    if (plural) {
      // Every form this language uses must be there; forms it does not use must not.
      assert.ok(forms.includes(plural[1]), `${locale}: ${key} is not a plural form of this language`);
      keys.add(key.replace(PLURAL, '.#'));
    } else keys.add(key);
  }
  return keys;
}

test('every text has both languages, with the same placeholders', () => {
  const locales = Object.keys(MESSAGES);
  assert.deepEqual(locales.sort(), ['en', 'zh-CN']);
  const [english, chinese] = [keysOf('en'), keysOf('zh-CN')];
  assert.deepEqual(
    [...english].filter((key) => !chinese.has(key)),
    [],
    'missing in Chinese',
  );
  assert.deepEqual(
    [...chinese].filter((key) => !english.has(key)),
    [],
    'missing in English',
  );
  const holes = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
  for (const [key, text] of Object.entries(MESSAGES.en)) {
    const plural = PLURAL.test(key);
    const other = plural ? MESSAGES['zh-CN'][key.replace(PLURAL, '.other')] : MESSAGES['zh-CN'][key];
    // English "1 file" spells out what {count} would say.
    if (plural && key.endsWith('.one')) continue;
    assert.deepEqual(holes(other), holes(text), key);
  }
});

test('countdowns read as minutes and seconds', () => {
  const table = [
    [0, '0:00'],
    [-5, '0:00'],
    [0.2, '0:01'],
    [9, '0:09'],
    [59.5, '1:00'],
    [245, '4:05'],
    [600, '10:00'],
    [3723, '1:02:03'],
  ];
  for (const [seconds, text] of table) assert.equal(formatCountdown(seconds), text, String(seconds));
});

test('the bootstrap script’s first line gives the new session; anything else gives none', () => {
  const good = 'window.TAVIX_LOCAL={"token": "abc", "version": "1.3.035"};window.TAVIX_DESKTOP=window.TAVIX_LOCAL;\n(function(){})()';
  assert.deepEqual(bootstrapData(good), { token: 'abc', version: '1.3.035' });
  for (const bad of [
    '',
    '<html>',
    'window.TAVIX_LOCAL={"token": ""};window.TAVIX_DESKTOP=window.TAVIX_LOCAL;',
    'window.TAVIX_LOCAL={oops};window.TAVIX_DESKTOP=window.TAVIX_LOCAL;',
    'window.TAVIX_LOCAL=null;window.TAVIX_DESKTOP=window.TAVIX_LOCAL;',
  ]) {
    assert.equal(bootstrapData(bad), null, bad);
  }
});
