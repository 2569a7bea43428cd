// The page that runs the contract suite: against the stand-in (?peer=stand-in, installed here
// with the printer table's targets) or against the host the page runs in (?peer=host). It
// shows each case as it ends and leaves the result in window.contractResult; with ?report=URL
// it also posts {name: "contract", result, lines} there.

import { shellReady } from '../src/index.js';
import type { Peer, PrinterTable } from './cases.js';
import { reportLines } from './report.js';
import type { NetworkBehaviour } from '../src/stand-in/index.js';
import { runSuite, type CaseResult, type SuiteResult } from './suite.js';

declare global {
  interface Window {
    contractResult?: { result?: SuiteResult; lines?: string[]; error?: string };
  }
}

const params = new URLSearchParams(location.search);
const kind: Peer['kind'] = params.get('peer') === 'host' ? 'host' : 'stand-in';

function show(result: CaseResult): void {
  const item = document.createElement('li');
  item.className = result.status;
  item.textContent = `${result.status}: ${result.name}`;
  for (const step of result.steps) {
    if (step.problems.length === 0) continue;
    const detail = document.createElement('pre');
    detail.textContent = `${step.command} ${step.args}\n${step.problems.join('\n')}`;
    item.appendChild(detail);
  }
  document.getElementById('cases')?.appendChild(item);
}

// The version the stand-in is installed with, and so answers.
const STAND_IN_VERSION = '0.0.0-contract';

async function installStandIn(printers: PrinterTable): Promise<void> {
  const { installStandIn: install } = await import('../src/stand-in/index.js');
  const network: NonNullable<Parameters<typeof install>[0]>['printers'] = {};
  for (const printer of printers.network) {
    network[`${printer.host}:${printer.port}`] = {
      behaviour: printer.standIn as NetworkBehaviour,
      ...(printer.delayMs !== undefined ? { delayMs: printer.delayMs } : {}),
      ...(printer.resetAfter !== undefined ? { resetAfter: printer.resetAfter } : {}),
    };
  }
  const store = new Map<string, string>();
  install({
    version: STAND_IN_VERSION,
    platform: 'linux',
    printers: network,
    systemPrinters: printers.system.map((queue) => queue.name),
    // The host's time limits at a tenth: the same answers, sooner.
    timeScale: 0.1,
    panel: false,
    // A fresh device for every run, whatever the browser profile keeps.
    storage: {
      getItem: (key) => store.get(key) ?? null,
      setItem: (key, value) => void store.set(key, String(value)),
      removeItem: (key) => void store.delete(key),
    },
    download: () => {},
  });
}

function standInAppInfo(): Record<string, unknown> {
  return {
    version: STAND_IN_VERSION, platform: 'linux', identifier: 'ai.corvanta.client', appUrl: `${location.origin}/`,
    updateManifestUrl: null, pendingUpdate: null, printProtocol: 4,
  };
}

async function run(): Promise<void> {
  const printers = await (await fetch(new URL('./printers.json', import.meta.url))).json() as PrinterTable;
  if (kind === 'stand-in') await installStandIn(printers);
  const appInfo = params.get('appInfo');
  const peer: Peer = {
    kind,
    printers,
    ...(params.get('downloads') !== null ? { downloads: params.get('downloads')! } : {}),
    ...(appInfo !== null ? { appInfo: JSON.parse(appInfo) as Record<string, unknown> }
      : kind === 'stand-in' ? { appInfo: standInAppInfo() } : {}),
  };
  // What the application does first once it runs: the host stops watching its load.
  await shellReady();
  const result = await runSuite(peer, show);
  const lines = reportLines(result);
  window.contractResult = { result, lines };
  const state = document.getElementById('state');
  if (state) state.textContent = lines[lines.length - 1] ?? '';
}

async function deliver(): Promise<void> {
  try {
    await run();
  } catch (error) {
    window.contractResult = { error: error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error) };
  }
  const report = params.get('report');
  if (report !== null) {
    await fetch(report, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'contract', ...window.contractResult }),
    });
  }
}

void deliver();
