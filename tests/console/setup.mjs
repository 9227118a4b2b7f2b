// What the console's modules expect of a browser, as far as the pure logic
// under test needs it: the window's timers and a fetch a test can script.
globalThis.window = globalThis;
window.TAVIX_LOCAL = { token: 'test-token' };

// Each test sets the answers: a function from (url, options) to a Response,
// or to a promise that never settles (a device that stays silent).
export const fetchWith = (answer) => {
  window.fetch = (url, options = {}) =>
    new Promise((resolve, reject) => {
      options.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      Promise.resolve(answer(String(url), options)).then(resolve, reject);
    });
};

export const json = (status, value) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
export const never = () => new Promise(() => {});
