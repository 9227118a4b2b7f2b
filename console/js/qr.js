// A small QR code encoder for the pairing link: byte mode, error correction
// level M, versions 1 to 10 (up to 213 bytes, plenty for a URL). The page
// has no build step and loads nothing from elsewhere, so it is written here.

const SVG_NS = "http://www.w3.org/2000/svg";
const QUIET_ZONE = 4; // modules of light border every reader expects
const MAX_VERSION = 10;

// Level M, per version: error-correction codewords per block, and the
// blocks as [count, data codewords per block].
const BLOCKS_M = [
  null,
  { ec: 10, groups: [[1, 16]] },
  { ec: 16, groups: [[1, 28]] },
  { ec: 26, groups: [[1, 44]] },
  { ec: 18, groups: [[2, 32]] },
  { ec: 24, groups: [[2, 43]] },
  { ec: 16, groups: [[4, 27]] },
  { ec: 18, groups: [[4, 31]] },
  {
    ec: 22,
    groups: [
      [2, 38],
      [2, 39],
    ],
  },
  {
    ec: 22,
    groups: [
      [3, 36],
      [2, 37],
    ],
  },
  {
    ec: 26,
    groups: [
      [4, 43],
      [1, 44],
    ],
  },
];

const ALIGNMENT_CENTRES = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

const EC_LEVEL_M_BITS = 0b00;
const FORMAT_MASK = 0x5412;
const FORMAT_GENERATOR = 0x537;
const VERSION_GENERATOR = 0x1f25;
const MODE_BYTE = 0b0100;
const PAD_BYTES = [0xec, 0x11];

// Penalty weights of the mask choice.
const PENALTY_RUN = 3;
const PENALTY_BOX = 3;
const PENALTY_FINDER_LIKE = 40;
const PENALTY_BALANCE = 10;

const MASKS = [
  (x, y) => (x + y) % 2 === 0,
  (x, y) => y % 2 === 0,
  (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

// ------------------------------------------------ Reed-Solomon over GF(256)

const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let value = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = value;
    LOG[value] = i;
    value <<= 1;
    if (value & 0x100) value ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

function gfMultiply(a, b) {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

// Coefficients of (x - a^0)(x - a^1)...(x - a^(degree-1)), highest first,
// without the leading 1.
function generator(degree) {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMultiply(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly.slice(1);
}

function remainder(data, divisor) {
  const result = new Array(divisor.length).fill(0);
  for (const byte of data) {
    const factor = byte ^ result.shift();
    result.push(0);
    for (let i = 0; i < divisor.length; i++) result[i] ^= gfMultiply(divisor[i], factor);
  }
  return result;
}

// ------------------------------------------------------------- codewords

function dataCapacity(version) {
  return BLOCKS_M[version].groups.reduce((sum, [count, size]) => sum + count * size, 0);
}

function countBits(version) {
  return version <= 9 ? 8 : 16;
}

function chooseVersion(length) {
  for (let version = 1; version <= MAX_VERSION; version++) {
    if (4 + countBits(version) + 8 * length <= 8 * dataCapacity(version)) return version;
  }
  throw new RangeError(`too long for a QR code of version ${MAX_VERSION}: ${length} bytes`);
}

function dataCodewords(bytes, version) {
  const bits = [];
  const put = (value, width) => {
    for (let i = width - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(MODE_BYTE, 4);
  put(bytes.length, countBits(version));
  for (const byte of bytes) put(byte, 8);
  const capacityBits = 8 * dataCapacity(version);
  put(0, Math.min(4, capacityBits - bits.length)); // terminator
  while (bits.length % 8) bits.push(0);
  const codewords = [];
  for (let i = 0; i < bits.length; i += 8) codewords.push(bits.slice(i, i + 8).reduce((acc, bit) => (acc << 1) | bit, 0));
  for (let i = 0; codewords.length < capacityBits / 8; i++) codewords.push(PAD_BYTES[i % 2]);
  return codewords;
}

// Splits into blocks, adds each block's error correction, and interleaves.
function finalCodewords(data, version) {
  const { ec, groups } = BLOCKS_M[version];
  const divisor = generator(ec);
  const blocks = [];
  let offset = 0;
  for (const [count, size] of groups) {
    for (let i = 0; i < count; i++) {
      const part = data.slice(offset, offset + size);
      offset += size;
      blocks.push({ data: part, ec: remainder(part, divisor) });
    }
  }
  const result = [];
  const longest = Math.max(...blocks.map((block) => block.data.length));
  for (let i = 0; i < longest; i++) for (const block of blocks) if (i < block.data.length) result.push(block.data[i]);
  for (let i = 0; i < ec; i++) for (const block of blocks) result.push(block.ec[i]);
  return result;
}

// ------------------------------------------------------------- the matrix

class Matrix {
  constructor(version) {
    this.size = 17 + 4 * version;
    this.dark = Array.from({ length: this.size }, () => new Array(this.size).fill(false));
    this.reserved = Array.from({ length: this.size }, () => new Array(this.size).fill(false));
  }

  // x is the column, y the row.
  fixed(x, y, dark) {
    this.dark[y][x] = dark;
    this.reserved[y][x] = true;
  }
}

function drawFinder(matrix, cx, cy) {
  for (let dy = -4; dy <= 4; dy++) {
    for (let dx = -4; dx <= 4; dx++) {
      const x = cx + dx;
      const y = cy + dy;
      if (x < 0 || y < 0 || x >= matrix.size || y >= matrix.size) continue;
      const ring = Math.max(Math.abs(dx), Math.abs(dy));
      matrix.fixed(x, y, ring !== 2 && ring !== 4);
    }
  }
}

function drawAlignment(matrix, cx, cy) {
  for (let dy = -2; dy <= 2; dy++) {
    for (let dx = -2; dx <= 2; dx++) matrix.fixed(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
  }
}

// A BCH code: `value` followed by the remainder of its division by `generatorPoly`.
function bch(value, generatorPoly, checkBits) {
  let rest = value << checkBits;
  const top = 31 - Math.clz32(generatorPoly);
  for (let bit = 31 - Math.clz32(rest); bit >= top; bit--) {
    if ((rest >>> bit) & 1) rest ^= generatorPoly << (bit - top);
  }
  return (value << checkBits) | rest;
}

function drawFormat(matrix, mask) {
  const bits = bch((EC_LEVEL_M_BITS << 3) | mask, FORMAT_GENERATOR, 10) ^ FORMAT_MASK;
  const bit = (i) => ((bits >>> i) & 1) === 1;
  const last = matrix.size - 1;
  // The copy around the top-left finder.
  for (let i = 0; i <= 5; i++) matrix.fixed(8, i, bit(i));
  matrix.fixed(8, 7, bit(6));
  matrix.fixed(8, 8, bit(7));
  matrix.fixed(7, 8, bit(8));
  for (let i = 9; i < 15; i++) matrix.fixed(14 - i, 8, bit(i));
  // The copy split between the other two finders.
  for (let i = 0; i < 8; i++) matrix.fixed(last - i, 8, bit(i));
  for (let i = 8; i < 15; i++) matrix.fixed(8, matrix.size - 15 + i, bit(i));
  matrix.fixed(8, matrix.size - 8, true); // the one module that is always dark
}

function drawVersion(matrix, version) {
  if (version < 7) return;
  const bits = bch(version, VERSION_GENERATOR, 12);
  for (let i = 0; i < 18; i++) {
    const dark = ((bits >>> i) & 1) === 1;
    const a = matrix.size - 11 + (i % 3);
    const b = Math.floor(i / 3);
    matrix.fixed(a, b, dark);
    matrix.fixed(b, a, dark);
  }
}

function drawFunctionPatterns(matrix, version) {
  for (let i = 0; i < matrix.size; i++) {
    matrix.fixed(6, i, i % 2 === 0);
    matrix.fixed(i, 6, i % 2 === 0);
  }
  const far = matrix.size - 4;
  drawFinder(matrix, 3, 3);
  drawFinder(matrix, far, 3);
  drawFinder(matrix, 3, far);
  const centres = ALIGNMENT_CENTRES[version];
  for (const cy of centres) {
    for (const cx of centres) {
      const onFinder = (cx === 6 && cy === 6) || (cx === 6 && cy === centres.at(-1)) || (cx === centres.at(-1) && cy === 6);
      if (!onFinder) drawAlignment(matrix, cx, cy);
    }
  }
  drawFormat(matrix, 0); // reserves the format areas; drawn again once the mask is known
  drawVersion(matrix, version);
}

// Places the codewords' bits in the zigzag of two-module columns, from the
// bottom right, skipping the timing column.
function placeData(matrix, codewords) {
  let index = 0;
  const total = codewords.length * 8;
  for (let right = matrix.size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < matrix.size; step++) {
      const y = upward ? matrix.size - 1 - step : step;
      for (let dx = 0; dx < 2; dx++) {
        const x = right - dx;
        if (matrix.reserved[y][x]) continue;
        if (index < total) matrix.dark[y][x] = ((codewords[index >>> 3] >>> (7 - (index & 7))) & 1) === 1;
        index++;
      }
    }
  }
}

function applyMask(matrix, mask) {
  const test = MASKS[mask];
  for (let y = 0; y < matrix.size; y++) {
    for (let x = 0; x < matrix.size; x++) {
      if (!matrix.reserved[y][x] && test(x, y)) matrix.dark[y][x] = !matrix.dark[y][x];
    }
  }
}

function lineScore(line) {
  let score = 0;
  let run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) run++;
    else {
      if (run >= 5) score += PENALTY_RUN + (run - 5);
      run = 1;
    }
  }
  // 1:1:3:1:1 dark-light pattern with four light modules on one side.
  const finder = [true, false, true, true, true, false, true];
  for (let i = 0; i + 7 <= line.length; i++) {
    if (!finder.every((dark, k) => line[i + k] === dark)) continue;
    const lightBefore = i >= 4 && line.slice(i - 4, i).every((dark) => !dark);
    const lightAfter = i + 11 <= line.length && line.slice(i + 7, i + 11).every((dark) => !dark);
    if (lightBefore || lightAfter) score += PENALTY_FINDER_LIKE;
  }
  return score;
}

function penalty(matrix) {
  const { size, dark } = matrix;
  let score = 0;
  for (let y = 0; y < size; y++) score += lineScore(dark[y]);
  for (let x = 0; x < size; x++) score += lineScore(dark.map((row) => row[x]));
  let darkCount = 0;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      if (dark[y][x]) darkCount++;
      if (x + 1 < size && y + 1 < size) {
        const colour = dark[y][x];
        if (dark[y][x + 1] === colour && dark[y + 1][x] === colour && dark[y + 1][x + 1] === colour) score += PENALTY_BOX;
      }
    }
  }
  const deviation = Math.abs((darkCount * 100) / (size * size) - 50);
  score += Math.floor(deviation / 5) * PENALTY_BALANCE;
  return score;
}

function build(version, codewords, mask) {
  const matrix = new Matrix(version);
  drawFunctionPatterns(matrix, version);
  placeData(matrix, codewords);
  applyMask(matrix, mask);
  drawFormat(matrix, mask);
  return matrix;
}

// The modules of the QR code for `text` (sent as its UTF-8 bytes): rows of
// booleans, true for dark. `mask` forces a mask pattern (0-7); without it
// the one with the lowest penalty is taken.
export function qrModules(text, { mask } = {}) {
  const bytes = new TextEncoder().encode(text);
  const version = chooseVersion(bytes.length);
  const codewords = finalCodewords(dataCodewords(bytes, version), version);
  let best = null;
  for (const candidate of mask === undefined ? [0, 1, 2, 3, 4, 5, 6, 7] : [mask]) {
    const matrix = build(version, codewords, candidate);
    const score = mask === undefined ? penalty(matrix) : 0;
    if (!best || score < best.score) best = { matrix, score };
  }
  return { version, size: best.matrix.size, modules: best.matrix.dark };
}

// An SVG element showing the code, one path for all dark modules, with the
// light border included; it scales to whatever size CSS gives it.
export function qrSvg(text, { label = "", mask } = {}) {
  const { size, modules } = qrModules(text, { mask });
  const full = size + 2 * QUIET_ZONE;
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", `0 0 ${full} ${full}`);
  svg.setAttribute("shape-rendering", "crispEdges");
  svg.setAttribute("role", "img");
  if (label) svg.setAttribute("aria-label", label);
  const background = document.createElementNS(SVG_NS, "rect");
  background.setAttribute("width", String(full));
  background.setAttribute("height", String(full));
  background.setAttribute("fill", "#fff");
  let d = "";
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) if (modules[y][x]) d += `M${x + QUIET_ZONE} ${y + QUIET_ZONE}h1v1h-1z`;
  }
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", d);
  path.setAttribute("fill", "#000");
  svg.append(background, path);
  return svg;
}
