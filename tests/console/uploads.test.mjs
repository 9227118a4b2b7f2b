// Which chosen files may go out, and the sentence that names the others.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { MAX_LAN_BODY } from '../../console/js/api.js';
import { i18n } from '../../console/js/i18n.js';
import { problemOf, problemSentence } from '../../console/js/sections/images.js';

test('a file is held back for being empty, unreadable, too large or no picture, in that order', () => {
  const entry = (name, size, problem = '') => ({ file: { name, size }, problem });
  const table = [
    [entry('photo.png', 1000), ''],
    [entry('photo.png', MAX_LAN_BODY), ''],
    [entry('big.png', MAX_LAN_BODY + 1), 'tooLarge'],
    [entry('big.txt', MAX_LAN_BODY + 1, 'notImage'), 'tooLarge'],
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
