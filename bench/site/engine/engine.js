// The page of bench/engine_vs_host.py, loaded as the start page by the host and by the bare
// engine program alike. It reports when its document was ready (epoch milliseconds, for the
// cold start), waits until the benchmark has read the program's memory and sent the batch
// sizes, then times batches of calls (performance.now() is coarse, so single calls mean
// nothing) and reports them.
(function () {
  const settleMs = 1500;
  const report = (body) => fetch('/__report', { method: 'POST', body: JSON.stringify(body) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  let readyAt = null;
  document.addEventListener('DOMContentLoaded', () => {
    readyAt = performance.timeOrigin + performance.now();
  });

  async function nextCommand() {
    for (;;) {
      const command = await (await fetch('/__command', { cache: 'no-store' })).json();
      if (command.run) return command;
      await sleep(50);
    }
  }

  async function perCall(count, call) {
    for (let i = 0; i < Math.min(200, count); i++) await call(); // warm-up
    const start = performance.now();
    for (let i = 0; i < count; i++) await call();
    return (performance.now() - start) / count;
  }

  window.addEventListener('load', async () => {
    const entry = performance.getEntriesByType('navigation')[0];
    const domReady = entry ? performance.timeOrigin + entry.domContentLoadedEventStart : readyAt;
    await sleep(settleMs);
    await report({ name: 'started', domContentLoadedEpochMs: domReady, timeOriginEpochMs: performance.timeOrigin });
    const { small, large } = await nextCommand();

    const invoke = window.__CORVANTA__.invoke;
    const bytes = Array.from({ length: 65536 }, (_, i) => i & 255);
    // print_raw decodes host, port and bytes in this order, then refuses the jobId that is not
    // a string: every byte is decoded and nothing is sent or logged. The bare program takes
    // the same text.
    const bytesArgs = { host: '192.168.77.10', port: 9100, bytes: bytes, jobId: 0 };
    let bytesAnswer = null;
    const bytesCall = () => invoke('print_raw', bytesArgs).then(
      (value) => { bytesAnswer = { resolved: value }; },
      (error) => { bytesAnswer = { rejected: error }; });
    let smallAnswer = null;
    const smallMs = await perCall(small, () => invoke('app_info').then((value) => { smallAnswer = value; }));
    const bytesMs = await perCall(large, bytesCall);
    await report({
      name: 'calls', smallMs: smallMs, bytesMs: bytesMs, small: small, large: large,
      smallAnswer: smallAnswer, bytesAnswer: bytesAnswer
    });
  });
})();
