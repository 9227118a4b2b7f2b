// The browser tests' view of world.py: the host in the network lab with
// simulated devices, or the host with the test cloud, plus the control
// routes that read the simulated devices and change their answers.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const START_LIMIT_MS = 60000;

// Resolves to a world, or to { unavailable: reason } where the lab cannot
// be built (not root).
export async function startWorld(config) {
  // Debian's Python, which has the system tests' pytest and their helpers.
  const python = process.env.TAVIX_SYSTEM_PYTHON || '/usr/bin/python3';
  const proc = spawn(python, [path.join(HERE, 'world.py'), JSON.stringify(config)], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' },
  });
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: proc.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test world printed no ready line')), START_LIMIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`the test world ended with status ${code} before it was ready`));
    });
  });
  const stop = async () => {
    proc.stdin.end();
    await exited;
  };
  if (first.startsWith('WORLD_UNAVAILABLE ')) {
    await stop();
    return { unavailable: JSON.parse(first.slice('WORLD_UNAVAILABLE '.length)).reason };
  }
  if (!first.startsWith('WORLD_READY ')) {
    await stop();
    throw new Error(`unexpected first line of the test world: ${first}`);
  }
  const ready = JSON.parse(first.slice('WORLD_READY '.length));
  const url = new URL(ready.url);
  const control = async (method, route, body) => {
    const reply = await fetch(ready.control + route, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`control ${method} ${route}: ${reply.status}`);
    return reply.json();
  };
  return {
    url: ready.url,
    origin: url.origin,
    port: Number(url.port),
    control,
    devices: () => control('GET', '/devices'),
    device: async (address) => (await control('GET', '/devices'))[address],
    // A fixed answer for one path of one device; without `answer`, back to normal.
    answer: (address, devicePath, answer) => control('POST', `/devices/${address}/answer`, { path: devicePath, ...answer }),
    // The device silent, slow (`delay` seconds late), gone or back to normal.
    deviceMode: (address, mode, delay) => control('POST', `/devices/${address}/mode`, { mode, delay }),
    // Seconds each read (GET) and each command (POST) of one device waits.
    deviceDelays: (address, { read = 0, command = 0 } = {}) => control('POST', `/devices/${address}/delays`, { read, command }),
    hostStatus: () => control('GET', '/host'),
    installerCalls: () => control('GET', '/installer'),
    offer: (fields) => control('POST', '/cloud/manifest', fields),
    // The host ended and started again over its data directory: { url }.
    restartHost: () => control('POST', '/host/restart', {}),
    // The phone's part for the code the console started last.
    approvePairing: (account) => control('POST', '/cloud/pairing', { action: 'approve', account }),
    expirePairing: () => control('POST', '/cloud/pairing', { action: 'expire' }),
    stop,
  };
}

// Polls `probe` until it returns a truthy value; fails after `limitMs`.
export async function eventually(probe, what, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what}: not reached within ${limitMs} ms (last: ${JSON.stringify(last)})`);
}
