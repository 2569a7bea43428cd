// Times batches of round trips (performance.now() is coarsened to 1 ms, so single calls mean
// nothing) through the host's bridge and through a bare script-message handler.
(async function () {
  const params = new URLSearchParams(location.search);
  const small = Number(params.get('small') || 3000);
  const large = Number(params.get('large') || 60);
  const echoHandler = window.webkit.messageHandlers.corvanta_echo;
  const echo = (text) => echoHandler.postMessage(text);
  const invoke = window.__CORVANTA__.invoke;
  const bytes = Array.from({ length: 65536 }, (_, i) => i & 255);
  // print_raw decodes host, port and every byte, then refuses the jobId that is not a string:
  // nothing is sent or logged.
  const bytesArgs = { host: '192.168.77.10', port: 9100, bytes: bytes, jobId: 0 };
  const bytesText = JSON.stringify(bytesArgs);

  async function perCall(count, call) {
    for (let i = 0; i < Math.min(50, count); i++) await call(); // warm-up
    const start = performance.now();
    for (let i = 0; i < count; i++) await call();
    return (performance.now() - start) / count;
  }

  const result = {
    name: 'bench',
    echoSmallMs: await perCall(small, () => echo('{}')),
    appInfoMs: await perCall(small, () => invoke('app_info')),
    echoBytesMs: await perCall(large, () => echo(bytesText)),
    bridgeBytesMs: await perCall(large, () => invoke('print_raw', bytesArgs).catch(() => {})),
    small: small,
    large: large
  };
  await fetch('/__report', { method: 'POST', body: JSON.stringify(result) });
})();
