// node --test: the fallback script in virtual time, with a fake fetch. Nothing really waits.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const F = require('./fallback.js');

const flush = () => new Promise((resolve) => setImmediate(resolve));

class Clock {
  constructor() { this.now = 0; this.timers = new Map(); this.nextId = 1; }
  setTimeout(fn, ms) { const id = this.nextId++; this.timers.set(id, { at: this.now + ms, fn }); return id; }
  clearTimeout(id) { this.timers.delete(id); }
  pending() { return this.timers.size; }
  async advance(ms) {
    const target = this.now + ms;
    await flush();
    for (;;) {
      let due = null;
      for (const [id, t] of this.timers) if (t.at <= target && (!due || t.at < due[1].at)) due = [id, t];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
      await flush();
    }
    this.now = target;
    await flush();
  }
}

// fetch answers scripted per call: 'ok', 'http-error', 'reject', 'hang' or 'throw'.
function environment(clock, answers, overrides = {}) {
  const calls = [];
  const renders = [];
  let onlineHandler = null;
  const env = {
    startUrl: 'https://pos.example.test/home/pos-start',
    initial: 'offline',
    isOnline: () => true,
    fetch: (url, options) => {
      const answer = answers.length ? answers.shift() : 'reject';
      calls.push({ url, options, at: clock.now, answer });
      if (answer === 'throw') throw new Error('fetch is broken');
      return new Promise((resolve, reject) => {
        if (answer === 'ok') resolve({ type: 'opaque' });
        else if (answer === 'http-error') resolve({ status: 503 });
        else if (answer === 'reject') reject(new TypeError('network'));
        else if (options.signal) options.signal.addEventListener('abort', () => { calls[calls.length - 1].aborted = true; });
      });
    },
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clearTimeout(id),
    onOnline: (fn) => { onlineHandler = fn; },
    reload: () => { env.reloads += 1; },
    render: (state, detail) => renders.push({ state, checking: detail ? detail.checking : undefined, at: clock.now }),
    reloads: 0,
    ...overrides,
  };
  return { env, calls, renders, online: () => onlineHandler && onlineHandler() };
}

test('members, constants and string tag', () => {
  assert.equal(Object.prototype.toString.call(F), '[object Module]');
  assert.deepEqual(Object.keys(F).sort(), ['HEALTH_ATTEMPTS', 'HEALTH_GAP_MS', 'HEALTH_TIMEOUT_MS', 'RECOVERY_DELAYS_MS',
    'RECOVERY_STEADY_MS', 'checkHealth', 'decide', 'healthUrl', 'initialState', 'pingOnce', 'recoveryDelay', 'startFallback']);
  assert.equal(F.HEALTH_TIMEOUT_MS, 4000);
  assert.equal(F.HEALTH_ATTEMPTS, 2);
  assert.equal(F.HEALTH_GAP_MS, 1000);
  assert.deepEqual(F.RECOVERY_DELAYS_MS, [5000, 15000, 30000]);
  assert.equal(F.RECOVERY_STEADY_MS, 60000);
});

test('initialState, decide, recoveryDelay, healthUrl', () => {
  const states = [['?state=slow', 'slow'], ['?x=1&state=slow', 'slow'], ['?state=offline', 'offline'],
    ['?state=SLOW', 'offline'], ['', 'offline'], ['?other=1', 'offline'], [undefined, 'offline']];
  for (const [search, state] of states) assert.equal(F.initialState(search), state, String(search));
  assert.equal(F.decide({ online: false, healthy: true }), 'offline');
  assert.equal(F.decide({ online: undefined, healthy: true }), 'slow');
  assert.equal(F.decide({ online: true, healthy: false }), 'offline');
  assert.equal(F.decide({ online: 1, healthy: 'yes' }), 'slow');
  assert.deepEqual([0, 1, 2, 3, 10].map(F.recoveryDelay), [5000, 15000, 30000, 60000, 60000]);
  assert.equal(F.healthUrl('https://pos.example.test:8443/home/pos-start?x=1#y'), 'https://pos.example.test:8443/api/health');
});

test('pingOnce: a request that never settles is false after exactly 4000 ms and aborted', async () => {
  const clock = new Clock();
  const { env, calls } = environment(clock, ['hang']);
  let result;
  F.pingOnce(env, 'https://pos.example.test/api/health').then((r) => { result = r; });
  await clock.advance(3999);
  assert.equal(result, undefined);
  await clock.advance(1);
  assert.equal(result, false);
  assert.equal(calls[0].aborted, true);
  assert.deepEqual({ mode: calls[0].options.mode, cache: calls[0].options.cache, credentials: calls[0].options.credentials },
    { mode: 'no-cors', cache: 'no-store', credentials: 'omit' });
  assert.equal(clock.pending(), 0);
});

test('pingOnce: rejection is false at once, any answer is true, a throwing fetch is false', async () => {
  for (const [answer, expected] of [['reject', false], ['http-error', true], ['ok', true], ['throw', false]]) {
    const clock = new Clock();
    const { env } = environment(clock, [answer]);
    let result;
    F.pingOnce(env, 'u').then((r) => { result = r; });
    await clock.advance(0);
    assert.equal(result, expected, answer);
    assert.equal(clock.pending(), 0, answer);
  }
});

test('checkHealth: second attempt 1000 ms after the first failed; one request when the first succeeds', async () => {
  const cases = [[['reject', 'ok'], true, 2], [['ok'], true, 1], [['reject', 'reject'], false, 2]];
  for (const [answers, expected, requests] of cases) {
    const clock = new Clock();
    const { env, calls } = environment(clock, answers);
    let result;
    F.checkHealth(env, 'u').then((r) => { result = r; });
    await clock.advance(1000);
    assert.equal(result, expected);
    assert.equal(calls.length, requests);
    if (requests === 2) assert.equal(calls[1].at, 1000);
  }
});

test('offline view: checks at 5, 15, 30 and 60 s after each failure, status text while checking', async () => {
  const clock = new Clock();
  const { env, calls, renders } = environment(clock, []);
  F.startFallback(env);
  assert.deepEqual(renders[0], { state: 'offline', checking: undefined, at: 0 });
  let t = 0;
  for (const gap of [5000, 15000, 30000, 60000, 60000]) {
    t += gap;
    await clock.advance(gap);
    assert.deepEqual(renders[renders.length - 1], { state: 'offline', checking: true, at: t });
    await clock.advance(1000); // the second request of the check
    t += 1000;
    assert.deepEqual(renders[renders.length - 1], { state: 'offline', checking: false, at: t });
  }
  assert.equal(calls.length, 10);
  assert.deepEqual(calls.filter((c, i) => i % 2 === 0).map((c) => c.at), [5000, 21000, 52000, 113000, 174000]);
  assert.equal(env.reloads, 0);
});

test('offline view: success reloads once and cancels the timer; later online events do nothing', async () => {
  const clock = new Clock();
  const { env, calls, online } = environment(clock, ['reject', 'reject', 'ok']);
  F.startFallback(env);
  await clock.advance(6000); // first check fails (two requests)
  assert.equal(env.reloads, 0);
  online(); // a check at once
  await clock.advance(0);
  assert.equal(env.reloads, 1);
  assert.equal(clock.pending(), 0);
  online();
  await clock.advance(100000);
  assert.equal(env.reloads, 1);
  assert.equal(calls.length, 3);
});

test('offline view: an online event during a check starts no second check', async () => {
  const clock = new Clock();
  const { env, calls, online } = environment(clock, ['hang', 'hang']);
  const page = F.startFallback(env);
  await clock.advance(5000);
  assert.equal(calls.length, 1);
  online();
  page.retryNow();
  await clock.advance(100);
  assert.equal(calls.length, 1);
});

test('offline view with isOnline false: no request, the schedule goes on', async () => {
  const clock = new Clock();
  const { env, calls, renders } = environment(clock, [], { isOnline: () => false });
  F.startFallback(env);
  await clock.advance(5000 + 15000 + 30000);
  assert.equal(calls.length, 0);
  assert.equal(renders.filter((r) => r.checking === true).length, 3);
  assert.equal(clock.pending(), 1);
});

test('a manual check cancels the pending wait and the next wait is the next entry', async () => {
  const clock = new Clock();
  const { env, calls } = environment(clock, []);
  const page = F.startFallback(env);
  await clock.advance(2000);
  page.retryNow(); // replaces the 5 s wait
  await clock.advance(1000);
  assert.equal(calls.length, 2);
  await clock.advance(14999);
  assert.equal(calls.length, 2);
  await clock.advance(1);
  assert.equal(calls.length, 3);
});

test('slow view: never requests, online and retry do nothing, reload leaves once', async () => {
  const clock = new Clock();
  const { env, calls, renders, online } = environment(clock, [], { initial: 'slow' });
  const page = F.startFallback(env);
  assert.equal(page.state(), 'slow');
  assert.deepEqual(renders, [{ state: 'slow', checking: undefined, at: 0 }]);
  online();
  page.retryNow();
  await clock.advance(600000);
  assert.equal(calls.length, 0);
  page.reload();
  page.reload();
  assert.equal(env.reloads, 1);
});
