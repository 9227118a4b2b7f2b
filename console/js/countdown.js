// Seconds counted down on the page: a pairing code's lifetime, the wait the
// cloud asks for after too many sign-ins.

// "4:05", "0:09"; hours as "1:02:03".
export function formatCountdown(seconds) {
  const whole = Math.max(0, Math.ceil(Number(seconds) || 0));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, "0");
  return hours ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}

// Calls tick(secondsLeft) now and every second until `until` (ms), then
// done(). Answers stop().
export function countDown(until, tick, done = () => {}) {
  let timer = 0;
  const step = () => {
    const left = (until - Date.now()) / 1000;
    if (left <= 0) {
      done();
      return;
    }
    tick(left);
    // The next whole second left.
    timer = window.setTimeout(step, ((until - Date.now()) % 1000 || 1000) + 5);
  };
  step();
  return () => window.clearTimeout(timer);
}
