// The demo till: one card per service of the host, each answer shown beside its buttons in the
// words a shop worker would use. The host is reached through the typed web client, served to
// the page from the client's built files.
import * as host from '/vendor/host-client/index.js';

const SECRET_KEY = 'corvanta.terminal.demo-pin';
const $ = (id) => document.getElementById(id);

// A host answer in words; errors as their code and the host's own message, so that a person
// reporting a fault can quote both.
function describeError(error) {
  if (error instanceof host.HostError) return error.code ? `${error.code}: ${error.message}` : error.message;
  return error instanceof Error ? error.message : String(error);
}

function show(answer, ok, text) {
  answer.textContent = text;
  answer.classList.toggle('error', !ok);
  answer.classList.toggle('ok', ok);
  // The answer sits under its buttons; on a short window it may still be below the edge.
  answer.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// Runs an action's call and shows what came of it. Answers the text shown and whether it was
// a success, for the headless run and the page's own checks.
async function act(answer, call, words) {
  answer.textContent = 'Working…';
  answer.classList.remove('error', 'ok');
  if (!host.isInsideHost()) {
    show(answer, false, 'This page is not running inside the Corvanta host: open it with scripts/demo.');
    return { ok: false, text: answer.textContent };
  }
  try {
    const value = await call();
    show(answer, true, words(value));
  } catch (error) {
    show(answer, false, describeError(error));
  }
  return { ok: answer.classList.contains('ok'), text: answer.textContent };
}

function on(id, answerId, call, words) {
  const action = { button: id, answer: answerId, pending: null };
  action.run = () => (action.pending = act($(answerId), call, words));
  $(id).addEventListener('click', action.run);
  actions.push(action);
}
const actions = [];

function applyTheme(theme) {
  document.documentElement.classList.toggle('light', theme === 'light');
  for (const button of document.querySelectorAll('[data-theme]'))
    button.setAttribute('aria-pressed', String(button.dataset.theme === theme));
}

// --- the till's own details and theme --------------------------------------------------------
async function loadInfo() {
  const info = await host.appInfo();
  applyTheme(info.theme);
  $('app-info').textContent = `Version ${info.version} for ${info.platform}, showing ${info.appUrl}`;
  return info;
}
on('refresh-info', 'info-answer', loadInfo, (info) =>
  `Version ${info.version}; ${info.pendingUpdate ? `update ${info.pendingUpdate} waits for the next restart` : 'no update waiting'}`);
for (const theme of ['dark', 'light']) {
  on(`theme-${theme}`, 'theme-answer', async () => { await host.setWindowTheme({ theme }); applyTheme(theme); },
     () => `Window theme set to ${theme}`);
}

// --- receipt numbers --------------------------------------------------------------------------
const seriesKey = () => $('series').value.trim();
on('next-number', 'numbers-answer', () => host.counterNext({ seriesKey: seriesKey() }), (n) => `Receipt number ${n}`);
on('peek-number', 'numbers-answer', () => host.counterPeek({ seriesKey: seriesKey() }),
   (n) => (n === 0 ? 'No receipt number given yet' : `Last receipt number given: ${n}`));
on('raise-floor', 'numbers-answer', () => host.counterRaiseFloor({ seriesKey: seriesKey(), floor: 1000 }),
   (n) => `The next receipt number will be ${n + 1}`);

// --- receipt printing -------------------------------------------------------------------------
function ticket() {
  const text = (s) => Array.from(new TextEncoder().encode(s));
  const time = new Date().toLocaleTimeString('en-GB');
  return [
    0x1b, 0x40, // initialise
    0x1b, 0x61, 1, ...text('Corvanta demo till\n'), ...text(`Table 4 - ${time}\n`),
    0x1b, 0x61, 0, ...text('2 x Margherita      23.00\n1 x Espresso         2.20\n'),
    0x1b, 0x45, 1, ...text('Total               25.20\n'), 0x1b, 0x45, 0,
    0x1b, 0x64, 3, // feed past the cutter
    0x1d, 0x56, 66, 0, // cut
  ];
}
function printer() {
  return { host: $('printer-host').value.trim(), port: Number($('printer-port').value) };
}
const sent = (what) => (result) => `${what} (${result.bytesWritten} bytes)`;
on('print-confirmed', 'printer-answer',
   () => host.printRawV2({ ...printer(), bytes: ticket(), jobId: `demo-${Date.now()}`,
                           deadlineMs: Date.now() + 15000, confirm: true }),
   sent('Ticket printed: the printer confirmed it'));
on('probe', 'printer-answer', () => host.printStatusProbe(printer()), (result) =>
  (result.supported ? 'The printer is there and reports its status'
                    : 'Something answers there, but not as a receipt printer does'));

// --- system printers --------------------------------------------------------------------------
on('list-printers', 'system-answer', async () => {
  const names = await host.listSystemPrinters();
  const select = $('system-printer');
  select.textContent = '';
  for (const name of names.length ? names : ['']) {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name || '(none set up)';
    select.appendChild(option);
  }
  return names;
}, (names) => (names.length === 0 ? 'No printers are set up on this computer'
                                  : `${names.length} printer${names.length === 1 ? '' : 's'}: ${names.join(', ')}`));
on('print-system', 'system-answer', async () => {
  const printerName = $('system-printer').value;
  if (!printerName) throw new Error('Choose a printer first: press Find printers');
  return host.printSystem({ printerName, bytes: ticket(), jobId: `demo-${Date.now()}`, deadlineMs: Date.now() + 15000 });
}, sent('Ticket sent to the printer'));

// --- terminal secret --------------------------------------------------------------------------
on('secret-save', 'secret-answer', () => host.terminalSecretSet({ key: SECRET_KEY, value: $('secret-value').value }),
   () => 'PIN saved in the keyring');
on('secret-read', 'secret-answer', () => host.terminalSecretGet({ key: SECRET_KEY }),
   (value) => (value === null ? 'No PIN saved' : `Saved PIN: ${value}`));
on('secret-clear', 'secret-answer', () => host.terminalSecretClear({ key: SECRET_KEY }), () => 'PIN forgotten');

// --- export -----------------------------------------------------------------------------------
on('export-csv', 'export-answer', () => {
  const rows = ['item;quantity;total', 'Margherita;12;138.00', 'Espresso;40;88.00'];
  return host.saveTextFile({ fileName: 'report.csv', mimeType: 'text/csv', contents: rows.join('\r\n') + '\r\n' });
}, (result) => {
  // The host answers the full path: its file name, in the folder it went to (the user's
  // downloads folder where the system names one, else another).
  const parts = result.path.split(/[\\/]/).filter(Boolean);
  const name = parts.pop();
  return parts.length ? `Saved ${name} in ${parts.pop()}` : `Saved ${name}`;
});

// --- start ------------------------------------------------------------------------------------
// The server may hand the page a configuration: scripts/demo does when it runs without a display
// (print one ticket by itself, say when the page is shown), the end-to-end test to drive the
// page's own checks. The real application has none of this.
async function config() {
  try {
    const response = await fetch('/demo-config.json', { cache: 'no-store' });
    return response.ok ? await response.json() : {};
  } catch {
    return {};
  }
}

function report(name, data) {
  return fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                              body: JSON.stringify({ name, ...data }) });
}

const settings = await config();
if (host.isInsideHost()) {
  $('shell-status').textContent = 'Running inside the Corvanta host.';
  try {
    await loadInfo();
  } catch (error) {
    $('app-info').textContent = describeError(error);
  }
  host.shellReady().catch(() => {});
} else {
  $('shell-status').textContent = 'Not inside the Corvanta host: the buttons cannot reach the till’s devices.';
}
// Two frames: what the page shows is painted before anyone takes a picture of it.
const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
if (settings.autoprint) {
  const outcome = await actions.find((a) => a.button === 'print-confirmed').run();
  await painted();
  await report('autoprint', outcome);
} else if (settings.headless) {
  await painted();
  await report('shown', {});
}
if (settings.checks) {
  const { runChecks } = await import('./checks.js');
  runChecks(actions, report);
}
