// The contract suite in headless Chromium against the stand-in: compiles the suite into OUT
// (default: a temporary folder), serves it on 127.0.0.1 (a port of the system's choosing),
// opens the runner page in Debian's chromium through puppeteer-core and prints one line per
// case, what differs from the host by design, and "N passed, M failed". Exit status 1 on any
// failure.
//
//   node clients/web/contract/run-chromium.mjs [--out OUT] [--chromium PATH]
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import puppeteer from 'puppeteer-core';
import { buildSuite } from './build.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.json': 'application/json' };
// A limit for a loaded machine, not a measure: the suite takes a few seconds.
const SUITE_LIMIT_MS = 120000;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function findChromium() {
  const given = option('--chromium', process.env.CHROMIUM);
  if (given) return given;
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser'])
    if (existsSync(candidate)) return candidate;
  throw new Error('no chromium found: install Debian\'s chromium (scripts/setup does) or pass --chromium PATH');
}

function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

async function main() {
  const given = option('--out');
  const out = given ? resolve(given) : mkdtempSync(join(tmpdir(), 'corvanta-contract-'));
  let server;
  let browser;
  try {
    buildSuite(out);
    server = await serve(out);
    const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
    browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args: [...args, '--disable-gpu'] });
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
    const { port } = server.address();
    await page.goto(`http://127.0.0.1:${port}/contract/runner.html?peer=stand-in`);
    try {
      await page.waitForFunction(() => window.contractResult !== undefined, { timeout: SUITE_LIMIT_MS, polling: 100 });
    } catch (error) {
      throw new Error(`the suite did not finish within ${SUITE_LIMIT_MS / 1000} s${pageErrors.length ? `; the page said:\n${pageErrors.join('\n')}` : ''}`);
    }
    const outcome = await page.evaluate(() => window.contractResult);
    if (outcome.error) throw new Error(`the runner page failed: ${outcome.error}`);
    for (const line of outcome.lines) console.log(line);
    // A suite that ran no case proves nothing, as the host's run holds too.
    if (outcome.result.passed === 0) {
      console.error('run-chromium: no case passed: the suite ran no case, or none agreed with the host exactly');
      return 1;
    }
    return outcome.result.failed === 0 ? 0 : 1;
  } finally {
    await browser?.close();
    server?.close();
    if (!given) rmSync(out, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status), (error) => {
  console.error(`run-chromium: ${error.message}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
