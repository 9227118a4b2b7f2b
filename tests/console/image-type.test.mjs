// Files go to a display only when their first bytes say they are a picture
// it can show, whatever their name.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import './setup.mjs';
import { checkFile, imageType } from '../../console/js/image-type.js';

const bytes = (...parts) => Uint8Array.from(parts.flatMap((part) => (typeof part === 'string' ? [...part].map((c) => c.charCodeAt(0)) : part)));
const le32 = (value) => [value & 255, (value >> 8) & 255, (value >> 16) & 255, (value >> 24) & 255];

test('the type comes from the signature', () => {
  const table = [
    [bytes([0xff, 0xd8, 0xff, 0xe0], 'JFIF'), 'image/jpeg'],
    [bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a], [0, 0, 0, 13], 'IHDR'), 'image/png'],
    [bytes('GIF87a', [1, 0, 1, 0]), 'image/gif'],
    [bytes('GIF89a', [1, 0, 1, 0]), 'image/gif'],
    [bytes('RIFF', le32(100), 'WEBPVP8 '), 'image/webp'],
    [bytes('BM', le32(70), [0, 0, 0, 0], le32(54), le32(40)), 'image/bmp'],
    [bytes('BM', le32(70), [0, 0, 0, 0], le32(54), le32(124)), 'image/bmp'],
    // Near misses: text, another RIFF, a "BM" that is no bitmap, a cut PNG.
    [bytes('Shop opens at 9.\n'), ''],
    [bytes('RIFF', le32(100), 'WAVEfmt '), ''],
    [bytes('BMW service notes, 2026\n'), ''],
    [bytes([0x89], 'PNG'), ''],
    [bytes([0xff, 0xd8]), ''],
    [bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), ''],
    [new Uint8Array(0), ''],
  ];
  for (const [head, type] of table) assert.equal(imageType(head), type, Buffer.from(head).toString('latin1'));
});

test('a file is checked before it is sent: empty, unreadable, not a picture, or its type', async () => {
  const png = bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a], [0, 0, 0, 13], 'IHDR');
  const unreadable = { size: 10, slice: () => ({ arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotReadableError')) }) };
  const table = [
    [new File([], 'empty.png'), { problem: 'empty' }],
    [new File(['Shop opens at 9.'], 'notes.txt'), { problem: 'notImage' }],
    [new File(['Shop opens at 9.'], 'photo.jpg', { type: 'image/jpeg' }), { problem: 'notImage' }],
    [new File([png], 'picture.txt', { type: 'text/plain' }), { type: 'image/png' }],
    [unreadable, { problem: 'unreadable' }],
  ];
  for (const [file, verdict] of table) assert.deepEqual(await checkFile(file), verdict, file.name || 'unreadable');
});
