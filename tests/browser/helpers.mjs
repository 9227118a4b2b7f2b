// Shared pieces of the browser tests: the real host process, a headless
// Chromium, and a second loopback server that records what reaches it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const READY = 'TAVIX_DESKTOP_READY ';
const CHROMIUM = '/usr/bin/chromium';
const START_LIMIT_MS = 20000;

// Starts the built host on a system-chosen port with its own data directory.
// Resolves once the ready line is read.
export async function startHost() {
  const binary = process.env.TAVIX_BINARY;
  if (!binary) throw new Error('TAVIX_BINARY must name the built host');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-browser-'));
  const proc = spawn(binary, ['--no-open', '--port', '0', '--idle-timeout', '0', '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: proc.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host printed no ready line')), START_LIMIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    exited.then(({ code }) => reject(new Error(`host ended with status ${code} before its ready line`)));
  });
  if (!first.startsWith(READY)) throw new Error(`unexpected first line: ${first}`);
  const record = JSON.parse(first.slice(READY.length));
  const url = new URL(record.url);
  return {
    proc,
    record,
    dataDir,
    url: record.url,
    origin: url.origin,
    port: Number(url.port),
    exited,
    // Ends the host if it is still running and removes its data directory.
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Plain request to the host from outside the browser, so a test can read the
// host's state without going through the page under test.
export function hostRequest(host, method, target, { headers = {}, body } = {}) {
  // The host reads bodies by Content-Length only; node would otherwise send chunks.
  const sent = body === undefined ? { ...headers } : { ...headers, 'Content-Length': Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: host.port, method, path: target, headers: sent }, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => resolve({ status: reply.statusCode, headers: reply.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

// The bootstrap data as the host serves it right now.
export async function bootstrapData(host) {
  const reply = await hostRequest(host, 'GET', '/control/bootstrap.js');
  const first = reply.text.split('\n')[0];
  const match = /^window\.TAVIX_LOCAL=(.*);window\.TAVIX_DESKTOP=window\.TAVIX_LOCAL;$/.exec(first);
  if (!match) throw new Error(`unexpected bootstrap script: ${first}`);
  return JSON.parse(match[1]);
}

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'], headless: true });
}

// A loopback server on another port: a different origin from the host's.
// Answers every request with 200 and a permissive CORS header, and keeps the
// headers of each request by path.
export async function startRecorder() {
  const seen = [];
  const server = http.createServer((request, reply) => {
    seen.push({ method: request.method, url: request.url, headers: request.headers });
    reply.writeHead(200, {
      'Content-Type': 'text/plain',
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': '*',
      Connection: 'close',
    });
    reply.end('recorded');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Collects the requests a page sends, so a test can read the headers that
// Chromium actually put on the wire for one URL.
export function recordRequests(page) {
  const requests = [];
  page.on('request', (request) => requests.push(request));
  return {
    async headersFor(url) {
      const request = requests.find((candidate) => candidate.url() === url);
      if (!request) throw new Error(`no request for ${url}`);
      return request.allHeaders();
    },
    matching(predicate) {
      return requests.filter(predicate);
    },
  };
}

// Runs body with a fresh browser context (its own storage), closed afterwards.
export async function withContext(browser, body) {
  const context = await browser.newContext();
  try {
    return await body(context);
  } finally {
    await context.close();
  }
}

// A PNG of `pixel(x, y)` colours, stored without compression so that its
// size is known: width * height * 3 bytes and a little.
export function png(width, height, pixel) {
  const chunk = (kind, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(kind), data])) >>> 0);
    return Buffer.concat([head, Buffer.from(kind), data, tail]);
  };
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) rows.set(pixel(x, y).map(Math.floor), y * (width * 3 + 1) + 1 + x * 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
