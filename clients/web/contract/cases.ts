// The contract between the web application and whatever answers its calls: the real host, or
// the stand-in a browser installs in its place. One table, run against either. Each case names
// the calls it makes, the exact answer or error each must get (texts included, objects with
// their members in order) and the peer it needs. Where the stand-in cannot be the host (a real
// file path, the system's time), the step says what it checks instead and why.

export interface NetworkPrinter {
  name: string;
  host: string;
  port: number;
  // The stand-in's behaviour for this target.
  standIn: string;
  // How the virtual printer of the host run is started for it (its options after --listen and
  // --port); null when nothing is there to answer.
  virtualPrinter: string[] | null;
  // The stand-in's settings of the same behaviour (bytes before the reset, reply delay).
  resetAfter?: number;
  delayMs?: number;
  what: string;
}

export interface PrinterTable {
  network: NetworkPrinter[];
  // Queues of the system's spooler, each printing to one of the network printers above.
  system: { name: string; printsTo: string }[];
}

export interface Peer {
  kind: 'stand-in' | 'host';
  printers: PrinterTable;
  // The host run: the absolute Downloads folder of the host's user, where exports land.
  downloads?: string;
  // What app_info answers apart from the theme, where the run knows it.
  appInfo?: Record<string, unknown>;
}

export type Expectation =
  | { answer: unknown } // exactly this value, objects with their members in this order
  | { error: { code: string; message: string } } // a {code, message} of the command, exactly
  | { text: string } // the command's own plain error text (set_window_theme)
  | { bridge: string } // the bridge's plain rejection text
  | { answerWhere: string; check: (value: unknown) => string[] }; // what can be checked of it

export interface Step {
  command: string;
  args?: unknown | ((peer: Peer) => unknown);
  expect: Expectation | ((peer: Peer) => Expectation);
  // Where the stand-in cannot match the host: what it is checked for instead, and why.
  standIn?: { expect: Expectation | ((peer: Peer) => Expectation); why: string };
}

export interface Case {
  name: string;
  service: string;
  needs: string | ((peer: Peer) => string);
  steps: Step[];
  // A difference between the stand-in and the host that the checks do not depend on.
  note?: string;
}

export function target(peer: Peer, name: string): { host: string; port: number } {
  const printer = peer.printers.network.find((p) => p.name === name);
  if (!printer) throw new Error(`no printer ${name} in the printer table`);
  return { host: printer.host, port: printer.port };
}

function printerNeed(name: string) {
  return (peer: Peer) => {
    const printer = peer.printers.network.find((p) => p.name === name);
    return printer ? `printer ${printer.host}:${printer.port} (${printer.what})` : `printer ${name}`;
  };
}

function bytesOf(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

const TICKET = bytesOf('Corvanta contract ticket\nTable 7\n');
const WRITTEN = { answer: { bytesWritten: TICKET.length } };
// Short enough that it and both status queries of a confirmation (3 bytes each) reach the
// reset printer before it resets, after 10 bytes.
const SHORT_TICKET = bytesOf('OK\n');
const SOON = () => Date.now() + 20000;

const PRINT_ERRORS = {
  hostNotPrivate: (host: string) => ({
    code: 'host_not_private',
    message: 'printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x ' +
      `or fe80::), got ${JSON.stringify(host)}`,
  }),
  portNotAllowed: (port: number) => ({
    code: 'port_not_allowed', message: `printer port ${port} is not allowed; use 9100, 9101, 9102 or 9103`,
  }),
  unconfirmed: (reason: string) => ({
    code: 'print_unconfirmed', message: `the printer did not confirm the ticket (${reason}); check whether it printed`,
  }),
  refused: { code: 'connect_refused', message: 'the printer refused the connection' },
};

const SERIES_INVALID = {
  code: 'invalid_key', message: 'series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit',
};
const SECRET_INVALID_KEY = {
  code: 'invalid_key',
  message: 'secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)',
};
const SECRET_INVALID_VALUE = { code: 'invalid_value', message: 'secret value must be 1 to 1024 characters' };

const LARGEST_SAFE = 9007199254740991;

const TIME_NOTE = 'the same answer, but the host waits out its real time limits on a real connection ' +
  '(5 s to connect, 3 s for a status reply) while the stand-in waits them scaled by its timeScale';

// The export's answer: the host names the file it made by its absolute path; the stand-in has
// no folder of the user to name, so only the file's own name is compared there.
function savedAs(fileName: string) {
  return (peer: Peer): Expectation => peer.downloads !== undefined
    ? { answer: { outcome: 'saved', path: `${peer.downloads}/${fileName}`, location: 'downloads' } }
    : { answerWhere: `saved as ${fileName}`, check: () => ['the run gave no Downloads folder to compare with'] };
}

function savedNamed(fileName: string): Expectation {
  return {
    answerWhere: `outcome "saved", a path whose last part is ${JSON.stringify(fileName)}, location "downloads"`,
    check: (value) => {
      const answer = value as { outcome?: unknown; path?: unknown; location?: unknown };
      const problems: string[] = [];
      if (answer.outcome !== 'saved') problems.push(`outcome ${JSON.stringify(answer.outcome)}`);
      if (answer.location !== 'downloads') problems.push(`location ${JSON.stringify(answer.location)}`);
      const last = typeof answer.path === 'string' ? answer.path.split(/[\\/]/).pop() : undefined;
      if (last !== fileName) problems.push(`path ${JSON.stringify(answer.path)} does not end in ${JSON.stringify(fileName)}`);
      return problems;
    },
  };
}

const PATH_WHY = 'the host answers the absolute path of the file in the user\'s Downloads folder; ' +
  'a browser has no such folder, so only the file\'s name is compared';

const APP_INFO_WHY = 'in the stand-in run the answer is compared with the constants the runner installed the ' +
  'stand-in with (its version, platform and the page\'s origin) and no update manifest (updateManifestUrl null): ' +
  'it belongs to no build and has no update channel; the host run compares with what its build was given';

const EXPORT_NUMBERING_NOTE = 'the numbering agrees only in a fresh Downloads folder: the stand-in counts the saves ' +
  'of this session alone, while the host counts the files already in the folder, whoever put them there';

const SECRET_TOO_LONG = {
  code: 'secure_storage_unavailable',
  message: 'secure storage is unavailable on this device: Attribute \'password encoded as UTF-16\' is longer than ' +
    'platform limit of 2560 chars',
};
const DEADLINE_TOO_LATE = {
  code: 'io_error',
  message: 'printer i/o error: the print deadline 910692730085478 is beyond the latest supported time (910692730085477)',
};
const LEASE_EXPIRED = { code: 'lease_expired', message: 'the approval to print ran out before sending; nothing was sent' };

function appInfo(theme: 'dark' | 'light') {
  return (peer: Peer): Expectation => {
    const known = peer.appInfo;
    if (!known) return { answerWhere: `theme ${theme}`, check: (value) => themeProblems(value, theme) };
    return {
      answer: {
        version: known.version, platform: known.platform, identifier: known.identifier, appUrl: known.appUrl,
        updateManifestUrl: known.updateManifestUrl, pendingUpdate: known.pendingUpdate,
        printProtocol: known.printProtocol, theme,
      },
    };
  };
}

function themeProblems(value: unknown, theme: string): string[] {
  const got = (value as { theme?: unknown } | null)?.theme;
  return got === theme ? [] : [`theme is ${JSON.stringify(got)}, not ${JSON.stringify(theme)}`];
}

export const cases: Case[] = [
  // --- the bridge -------------------------------------------------------------------------
  {
    name: 'bridge: a name the host does not have, and a known one with a capital letter',
    service: 'bridge', needs: 'none',
    steps: [
      { command: 'no_such_command', args: {}, expect: { bridge: 'Command no_such_command not allowed by ACL' } },
      { command: 'Counter_next', args: { seriesKey: 'contract.case' }, expect: { bridge: 'Command Counter_next not allowed by ACL' } },
      // The real name still works after both.
      { command: 'counter_peek', args: { seriesKey: 'contract.case' }, expect: { answer: 0 } },
    ],
  },
  {
    name: 'bridge: a missing key, a wrong type, a negative and a fractional floor',
    service: 'bridge', needs: 'none',
    steps: [
      { command: 'counter_next', args: {}, expect: { bridge: 'command counter_next missing required key seriesKey' } },
      {
        command: 'counter_next', args: { seriesKey: 5 },
        expect: { bridge: 'invalid args `seriesKey` for command `counter_next`: invalid type: integer `5`, expected a string' },
      },
      {
        command: 'counter_raise_floor', args: { seriesKey: 'contract.bridge', floor: -1 },
        expect: { bridge: 'invalid args `floor` for command `counter_raise_floor`: invalid value: integer `-1`, expected u64' },
      },
      {
        command: 'counter_raise_floor', args: { seriesKey: 'contract.bridge', floor: 1.5 },
        expect: { bridge: 'invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `1.5`, expected u64' },
      },
      {
        command: 'set_window_theme', args: { theme: null },
        expect: { bridge: 'invalid args `theme` for command `set_window_theme`: invalid type: null, expected a string' },
      },
      // None of the refused calls touched the series.
      { command: 'counter_peek', args: { seriesKey: 'contract.bridge' }, expect: { answer: 0 } },
    ],
  },
  {
    name: 'bridge: a port of 70000 and a bytes element of 256 are refused before printing',
    service: 'bridge', needs: printerNeed('prints'),
    steps: [
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), port: 70000, bytes: TICKET }),
        expect: { bridge: 'invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u16' },
      },
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: [65, 256, 10] }),
        expect: { bridge: 'invalid args `bytes` for command `print_raw`: invalid value: integer `256`, expected u8' },
      },
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: 'AB' }),
        expect: { bridge: 'invalid args `bytes` for command `print_raw`: invalid type: string "AB", expected a sequence' },
      },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET }),
        expect: { bridge: 'command print_raw_v2 missing required key deadlineMs' },
      },
    ],
  },
  {
    name: 'bridge: a lone surrogate, a float of 1e21, a string cut next to a 4-byte character',
    service: 'bridge', needs: 'none',
    steps: [
      // JSON.stringify writes half a surrogate pair as an escape, which the host's reader refuses.
      {
        command: 'counter_peek', args: { seriesKey: 'a\ud800' },
        expect: {
          bridge: 'invalid args for command `counter_peek`: syntax error while parsing value - invalid string: ' +
            'surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: \'"a\\ud800"\' at line 1 column 22',
        },
      },
      // JSON.stringify(1e21) is "1e+21": a floating-point number, whatever its value.
      {
        command: 'print_status_probe', args: { host: '192.168.1.20', port: 1e21 },
        expect: { bridge: 'invalid args `port` for command `print_status_probe`: invalid type: floating point `1e+21`, expected u16' },
      },
      // Shown up to 64 bytes of UTF-8, cut back to a whole character: the emoji is bytes 63-66...
      {
        command: 'counter_raise_floor', args: { seriesKey: 'contract.cut', floor: 'a'.repeat(62) + '\u{1F600}b' },
        expect: {
          bridge: 'invalid args `floor` for command `counter_raise_floor`: invalid type: string ' +
            `"${'a'.repeat(62)}"... (67 bytes), expected u64`,
        },
      },
      // ...and here bytes 61-64, which fit.
      {
        command: 'counter_raise_floor', args: { seriesKey: 'contract.cut', floor: 'a'.repeat(60) + '\u{1F600}b' },
        expect: {
          bridge: 'invalid args `floor` for command `counter_raise_floor`: invalid type: string ' +
            `"${'a'.repeat(60)}\u{1F600}"... (65 bytes), expected u64`,
        },
      },
      { command: 'counter_peek', args: { seriesKey: 'contract.cut' }, expect: { answer: 0 } },
    ],
  },
  {
    name: 'bridge: an array inside bytes, and an arguments document that is not an object',
    service: 'bridge', needs: printerNeed('prints'),
    steps: [
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: [65, [66], 10] }),
        expect: { bridge: 'invalid args `bytes` for command `print_raw`: invalid type: sequence, expected u8' },
      },
      // A document that is not an object reads as one without members.
      { command: 'counter_next', args: ['seriesKey'], expect: { bridge: 'command counter_next missing required key seriesKey' } },
      { command: 'counter_next', args: 'seriesKey', expect: { bridge: 'command counter_next missing required key seriesKey' } },
      { command: 'shell_ready', args: [1, 2], expect: { answer: null } },
    ],
  },
  {
    name: 'bridge: a null jobId is the same as none, and keys the command does not know are ignored',
    service: 'bridge', needs: printerNeed('prints'),
    steps: [
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET }), expect: WRITTEN },
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, jobId: null }), expect: WRITTEN },
      {
        command: 'print_raw',
        args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, jobId: 'C-1', copies: 3, Host: '8.8.8.8' }),
        expect: WRITTEN,
      },
      { command: 'shell_ready', args: { extra: 1, more: [1, 2] }, expect: { answer: null } },
      { command: 'counter_peek', args: { seriesKey: 'contract.extra', floor: 'x' }, expect: { answer: 0 } },
    ],
  },

  // --- counters ---------------------------------------------------------------------------
  {
    name: 'counters: next counts up from 1, peek reads without counting, an unused series is 0',
    service: 'counters', needs: 'none',
    steps: [
      { command: 'counter_next', args: { seriesKey: 'contract.orders' }, expect: { answer: 1 } },
      { command: 'counter_next', args: { seriesKey: 'contract.orders' }, expect: { answer: 2 } },
      { command: 'counter_peek', args: { seriesKey: 'contract.orders' }, expect: { answer: 2 } },
      { command: 'counter_peek', args: { seriesKey: 'contract.Orders' }, expect: { answer: 0 } },
      { command: 'counter_next', args: { seriesKey: 'contract.orders' }, expect: { answer: 3 } },
    ],
  },
  {
    name: 'counters: raising the floor moves the series up, never down',
    service: 'counters', needs: 'none',
    steps: [
      { command: 'counter_raise_floor', args: { seriesKey: 'contract.floor', floor: 100 }, expect: { answer: 100 } },
      { command: 'counter_next', args: { seriesKey: 'contract.floor' }, expect: { answer: 101 } },
      { command: 'counter_raise_floor', args: { seriesKey: 'contract.floor', floor: 50 }, expect: { answer: 101 } },
      { command: 'counter_raise_floor', args: { seriesKey: 'contract.floor0', floor: 0 }, expect: { answer: 0 } },
    ],
  },
  {
    name: 'counters: keys outside the rule are invalid_key',
    service: 'counters', needs: 'none',
    steps: [
      { command: 'counter_next', args: { seriesKey: '-orders' }, expect: { error: SERIES_INVALID } },
      { command: 'counter_peek', args: { seriesKey: '' }, expect: { error: SERIES_INVALID } },
      { command: 'counter_raise_floor', args: { seriesKey: 'a b', floor: 3 }, expect: { error: SERIES_INVALID } },
      { command: 'counter_next', args: { seriesKey: 'k'.repeat(97) }, expect: { error: SERIES_INVALID } },
      { command: 'counter_next', args: { seriesKey: 'k'.repeat(96) }, expect: { answer: 1 } },
      // An invalid key with a floor past the limit: the key is judged first.
      { command: 'counter_raise_floor', args: { seriesKey: '_x', floor: LARGEST_SAFE + 1 }, expect: { error: SERIES_INVALID } },
    ],
  },
  {
    name: 'counters: the largest safe number is the last one',
    service: 'counters', needs: 'none',
    steps: [
      { command: 'counter_raise_floor', args: { seriesKey: 'contract.max', floor: LARGEST_SAFE }, expect: { answer: LARGEST_SAFE } },
      {
        command: 'counter_next', args: { seriesKey: 'contract.max' },
        expect: { error: { code: 'counter_overflow', message: 'the counter would pass the largest safe number' } },
      },
      { command: 'counter_peek', args: { seriesKey: 'contract.max' }, expect: { answer: LARGEST_SAFE } },
      {
        command: 'counter_raise_floor', args: { seriesKey: 'contract.past', floor: LARGEST_SAFE + 1 },
        expect: { error: { code: 'counter_overflow', message: 'the counter would pass the largest safe number' } },
      },
      { command: 'counter_peek', args: { seriesKey: 'contract.past' }, expect: { answer: 0 } },
    ],
  },

  // --- terminal secrets -------------------------------------------------------------------
  {
    name: 'secrets: absent is null; set, get, replace, clear',
    service: 'secrets', needs: 'the secret store (a keyring)',
    steps: [
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-absent' }, expect: { answer: null } },
      { command: 'terminal_secret_clear', args: { key: 'corvanta.terminal.contract-absent' }, expect: { answer: null } },
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-pin', value: 'pin 4711 \u00e4' }, expect: { answer: null } },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-pin' }, expect: { answer: 'pin 4711 \u00e4' } },
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-pin', value: 'x'.repeat(1024) }, expect: { answer: null } },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-pin' }, expect: { answer: 'x'.repeat(1024) } },
      { command: 'terminal_secret_clear', args: { key: 'corvanta.terminal.contract-pin' }, expect: { answer: null } },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-pin' }, expect: { answer: null } },
    ],
  },
  {
    name: 'secrets: a value is measured in UTF-16 by the store, after the 1024-character rule',
    service: 'secrets', needs: 'the secret store (a keyring)',
    steps: [
      // 1024 characters of one UTF-16 unit each: 2048 bytes.
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-wide', value: '\u00e9'.repeat(1024) }, expect: { answer: null } },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-wide' }, expect: { answer: '\u00e9'.repeat(1024) } },
      // 640 emoji are 1280 UTF-16 units, 2560 bytes: the most the store takes...
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-wide', value: '\u{1F600}'.repeat(640) }, expect: { answer: null } },
      // ...and 641 are within 1024 characters but too long for it.
      {
        command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-wide', value: '\u{1F600}'.repeat(641) },
        expect: { error: SECRET_TOO_LONG },
      },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-wide' }, expect: { answer: '\u{1F600}'.repeat(640) } },
      { command: 'terminal_secret_clear', args: { key: 'corvanta.terminal.contract-wide' }, expect: { answer: null } },
    ],
  },
  {
    name: 'secrets: keys outside the rule and values outside 1-1024 characters',
    service: 'secrets', needs: 'the secret store (a keyring)',
    steps: [
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.' }, expect: { error: SECRET_INVALID_KEY } },
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.Pin', value: '1' }, expect: { error: SECRET_INVALID_KEY } },
      { command: 'terminal_secret_clear', args: { key: 'other.terminal.pin' }, expect: { error: SECRET_INVALID_KEY } },
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-v', value: '' }, expect: { error: SECRET_INVALID_VALUE } },
      {
        command: 'terminal_secret_set', args: { key: 'corvanta.terminal.contract-v', value: 'x'.repeat(1025) },
        expect: { error: SECRET_INVALID_VALUE },
      },
      // Both wrong: the key is judged first.
      { command: 'terminal_secret_set', args: { key: 'corvanta.terminal.', value: '' }, expect: { error: SECRET_INVALID_KEY } },
      { command: 'terminal_secret_get', args: { key: 'corvanta.terminal.contract-v' }, expect: { answer: null } },
    ],
  },

  // --- exports ----------------------------------------------------------------------------
  {
    name: 'exports: saved, and a second save of the name is numbered',
    service: 'exports', needs: 'the user\'s Downloads folder', note: EXPORT_NUMBERING_NOTE,
    steps: [
      {
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/csv', contents: 'id;total\r\n1;9.50\r\n' },
        expect: savedAs('contract.csv'), standIn: { expect: savedNamed('contract.csv'), why: PATH_WHY },
      },
      {
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/csv', contents: 'second' },
        expect: savedAs('contract (2).csv'), standIn: { expect: savedNamed('contract (2).csv'), why: PATH_WHY },
      },
      {
        command: 'save_text_file', args: { fileName: 'sales.2026.csv', mimeType: 'text/csv', contents: 'a' },
        expect: savedAs('sales.2026.csv'), standIn: { expect: savedNamed('sales.2026.csv'), why: PATH_WHY },
      },
      {
        command: 'save_text_file', args: { fileName: 'sales.2026.csv', mimeType: 'text/csv', contents: 'b' },
        expect: savedAs('sales.2026 (2).csv'), standIn: { expect: savedNamed('sales.2026 (2).csv'), why: PATH_WHY },
      },
      // The extension's case is the caller's, in the numbered name too.
      {
        command: 'save_text_file', args: { fileName: 'RV.CSV', mimeType: 'text/csv', contents: 'a' },
        expect: savedAs('RV.CSV'), standIn: { expect: savedNamed('RV.CSV'), why: PATH_WHY },
      },
      {
        command: 'save_text_file', args: { fileName: 'RV.CSV', mimeType: 'text/csv', contents: 'b' },
        expect: savedAs('RV (2).CSV'), standIn: { expect: savedNamed('RV (2).CSV'), why: PATH_WHY },
      },
    ],
  },
  {
    name: 'exports: an invalid name, an unsupported type, nothing to export, too large',
    service: 'exports', needs: 'the user\'s Downloads folder',
    steps: [
      {
        command: 'save_text_file', args: { fileName: '../contract.csv', mimeType: 'text/csv', contents: 'x' },
        expect: { error: { code: 'invalid_name', message: 'the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv' } },
      },
      {
        command: 'save_text_file', args: { fileName: 'contract.txt', mimeType: 'text/csv', contents: '' },
        expect: { error: { code: 'invalid_name', message: 'the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv' } },
      },
      {
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/plain', contents: 'x' },
        expect: { error: { code: 'unsupported_type', message: 'only text/csv can be exported, got "text/plain"' } },
      },
      {
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/csv; charset="utf-8"\n', contents: 'x' },
        expect: { error: { code: 'unsupported_type', message: 'only text/csv can be exported, got "text/csv; charset=\\"utf-8\\"\\n"' } },
      },
      {
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/csv', contents: '' },
        expect: { error: { code: 'empty', message: 'there is nothing to export' } },
      },
      {
        // Counted in bytes of UTF-8: 2621440 two-byte letters and one more byte.
        command: 'save_text_file', args: { fileName: 'contract.csv', mimeType: 'text/csv', contents: '\u00e4'.repeat(2621440) + 'x' },
        expect: { error: { code: 'too_large', message: 'the file is 5242881 bytes; the limit is 5242880' } },
      },
    ],
  },

  // --- theme and app_info -----------------------------------------------------------------
  {
    name: 'theme: app_info as it starts, light, a theme that is neither, dark again',
    service: 'theme', needs: 'none',
    steps: [
      { command: 'app_info', expect: appInfo('dark'), standIn: { expect: appInfo('dark'), why: APP_INFO_WHY } },
      { command: 'set_window_theme', args: { theme: 'light' }, expect: { answer: null } },
      { command: 'app_info', args: {}, expect: appInfo('light'), standIn: { expect: appInfo('light'), why: APP_INFO_WHY } },
      { command: 'set_window_theme', args: { theme: 'Light' }, expect: { text: 'theme must be dark or light' } },
      { command: 'set_window_theme', args: { theme: '' }, expect: { text: 'theme must be dark or light' } },
      { command: 'app_info', expect: appInfo('light') },
      { command: 'set_window_theme', args: { theme: 'dark' }, expect: { answer: null } },
      { command: 'app_info', expect: appInfo('dark') },
    ],
  },

  // --- raw printing -----------------------------------------------------------------------
  {
    name: 'raw printing: plain and confirmed tickets to a printer that prints',
    service: 'raw printing', needs: printerNeed('prints'),
    steps: [
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, jobId: 'C-2' }), expect: WRITTEN },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, jobId: 'C-3', deadlineMs: SOON(), confirm: true }),
        expect: WRITTEN,
      },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, deadlineMs: SOON(), confirm: false }),
        expect: WRITTEN,
      },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: new Array(65536).fill(65), deadlineMs: SOON(), confirm: null }),
        expect: { answer: { bytesWritten: 65536 } },
      },
    ],
  },
  {
    name: 'raw printing: a confirmed ticket whose status reply comes late but in time', note: TIME_NOTE,
    service: 'raw printing', needs: printerNeed('slow'),
    steps: [
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'slow'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: WRITTEN,
      },
    ],
  },
  {
    name: 'raw printing: paper out, and a cover open is "printer offline"',
    service: 'raw printing', needs: (p: Peer) => `${printerNeed('paper-out')(p)}, ${printerNeed('cover-open')(p)}`,
    steps: [
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'paper-out'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { error: PRINT_ERRORS.unconfirmed('paper out') },
      },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'cover-open'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { error: PRINT_ERRORS.unconfirmed('printer offline') },
      },
      // Unconfirmed, the ticket goes out all the same: nothing is asked of the printer.
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'cover-open'), bytes: TICKET }), expect: WRITTEN },
    ],
  },
  {
    name: 'raw printing: a printer that never answers is "no reply"', note: TIME_NOTE,
    service: 'raw printing', needs: printerNeed('never-answers'),
    steps: [
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'never-answers'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { error: PRINT_ERRORS.unconfirmed('no reply') },
      },
    ],
  },
  {
    name: 'raw printing: a printer that resets the connection mid-ticket',
    service: 'raw printing', needs: printerNeed('reset-mid-ticket'),
    steps: [
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'reset-mid-ticket'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { error: PRINT_ERRORS.unconfirmed('connection reset') },
      },
      // Unconfirmed, the host cannot tell: the printer's system had taken the whole ticket in
      // before the printer read its first 10 bytes and reset, so the ticket counts as written.
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'reset-mid-ticket'), bytes: TICKET, deadlineMs: SOON(), confirm: false }),
        expect: WRITTEN,
      },
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'reset-mid-ticket'), bytes: TICKET }), expect: WRITTEN },
      // A ticket the host's system takes in with one write, as the stand-in's default window
      // does: written. (Past some 14 KB the host's answer depends on how soon the reset comes
      // back while it still writes, so no step stands there.)
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'reset-mid-ticket'), bytes: new Array(4000).fill(65) }),
        expect: { answer: { bytesWritten: 4000 } },
      },
      // A ticket that with both status queries ends before the reset is confirmed.
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'reset-mid-ticket'), bytes: SHORT_TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { answer: { bytesWritten: SHORT_TICKET.length } },
      },
      // The probe's query is 3 bytes: answered before the reset.
      { command: 'print_status_probe', args: (p: Peer) => target(p, 'reset-mid-ticket'), expect: { answer: { supported: true } } },
    ],
  },
  {
    name: 'raw printing: a printer that refuses the connection',
    service: 'raw printing', needs: printerNeed('refuses'),
    steps: [
      { command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'refuses'), bytes: TICKET }), expect: { error: PRINT_ERRORS.refused } },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'refuses'), bytes: TICKET, deadlineMs: SOON(), confirm: true }),
        expect: { error: PRINT_ERRORS.refused },
      },
    ],
  },
  {
    name: 'raw printing: an address where nothing answers is connect_timeout', note: TIME_NOTE,
    service: 'raw printing', needs: printerNeed('offline'),
    steps: [
      {
        command: 'print_raw', args: (p: Peer) => ({ ...target(p, 'offline'), bytes: TICKET }),
        expect: { error: { code: 'connect_timeout', message: 'no connection to the printer within the time limit' } },
      },
    ],
  },
  {
    name: 'raw printing: a deadline already past is lease_expired, before any connection',
    service: 'raw printing', needs: printerNeed('prints'),
    steps: [
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, jobId: 'late', deadlineMs: Date.now() - 1000 }),
        expect: { error: { code: 'lease_expired', message: 'the approval to print ran out before sending; nothing was sent' } },
      },
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'refuses'), bytes: TICKET, deadlineMs: 0, confirm: true }),
        expect: { error: { code: 'lease_expired', message: 'the approval to print ran out before sending; nothing was sent' } },
      },
      // A deadline past the last one the host's clock can reach is refused as such.
      {
        command: 'print_raw_v2', args: (p: Peer) => ({ ...target(p, 'prints'), bytes: TICKET, deadlineMs: 910692730085478 }),
        expect: { error: DEADLINE_TOO_LATE },
      },
    ],
  },
  {
    name: 'raw printing: targets and payloads refused before connecting',
    service: 'raw printing', needs: 'none',
    steps: [
      { command: 'print_raw', args: { host: '127.0.0.1', port: 9100, bytes: TICKET }, expect: { error: PRINT_ERRORS.hostNotPrivate('127.0.0.1') } },
      // The host is judged before the port.
      { command: 'print_raw', args: { host: '8.8.8.8', port: 9104, bytes: TICKET }, expect: { error: PRINT_ERRORS.hostNotPrivate('8.8.8.8') } },
      {
        command: 'print_raw', args: { host: 'printer "one"', port: 9100, bytes: TICKET },
        expect: { error: PRINT_ERRORS.hostNotPrivate('printer "one"') },
      },
      { command: 'print_raw', args: { host: '192.168.1.50', port: 9104, bytes: TICKET }, expect: { error: PRINT_ERRORS.portNotAllowed(9104) } },
      {
        command: 'print_raw_v2', args: { host: '192.168.1.50', port: 80, bytes: TICKET, deadlineMs: 0 },
        expect: { error: PRINT_ERRORS.portNotAllowed(80) },
      },
      // The payload is judged before the target.
      { command: 'print_raw', args: { host: '8.8.8.8', port: 80, bytes: [] }, expect: { error: { code: 'payload_empty', message: 'print payload is empty' } } },
      {
        command: 'print_raw_v2', args: () => ({ host: '192.168.1.50', port: 9100, bytes: new Array(65537).fill(65), deadlineMs: SOON() }),
        expect: { error: { code: 'payload_too_large', message: 'print payload is 65537 bytes; the limit is 65536' } },
      },
    ],
  },

  // --- the status probe -------------------------------------------------------------------
  {
    name: 'status probe: a printer that answers is supported, an offline one too',
    service: 'status probe', needs: (p: Peer) => `${printerNeed('prints')(p)}, ${printerNeed('cover-open')(p)}`,
    steps: [
      { command: 'print_status_probe', args: (p: Peer) => target(p, 'prints'), expect: { answer: { supported: true } } },
      { command: 'print_status_probe', args: (p: Peer) => target(p, 'cover-open'), expect: { answer: { supported: true } } },
    ],
  },
  {
    name: 'status probe: a silent printer is not supported; refused and disallowed targets are errors', note: TIME_NOTE,
    service: 'status probe', needs: (p: Peer) => `${printerNeed('never-answers')(p)}, ${printerNeed('refuses')(p)}`,
    steps: [
      { command: 'print_status_probe', args: (p: Peer) => target(p, 'never-answers'), expect: { answer: { supported: false } } },
      { command: 'print_status_probe', args: (p: Peer) => target(p, 'refuses'), expect: { error: PRINT_ERRORS.refused } },
      { command: 'print_status_probe', args: { host: '192.168.1.20', port: 80 }, expect: { error: PRINT_ERRORS.portNotAllowed(80) } },
      { command: 'print_status_probe', args: { host: 'fd00::1', port: 9100 }, expect: { error: PRINT_ERRORS.hostNotPrivate('fd00::1') } },
    ],
  },

  // --- system printers --------------------------------------------------------------------
  {
    name: 'system printers: listed, and a ticket printed on one',
    service: 'system printers', needs: (p: Peer) => `the system's spooler with the queues ${p.printers.system.map((q) => q.name).join(', ')}`,
    steps: [
      { command: 'list_system_printers', expect: (p: Peer) => ({ answer: p.printers.system.map((q) => q.name) }) },
      {
        command: 'print_system', args: (p: Peer) => ({ printerName: p.printers.system[0]!.name, bytes: TICKET, jobId: 'S-1', deadlineMs: SOON() }),
        expect: WRITTEN,
      },
    ],
  },
  {
    name: 'system printers: a name no printer has, and names no printer could have',
    service: 'system printers', needs: 'the system\'s spooler',
    steps: [
      {
        command: 'print_system', args: () => ({ printerName: 'NoSuchPrinter', bytes: TICKET, deadlineMs: SOON() }),
        expect: { error: { code: 'printer_not_found', message: 'no printer called "NoSuchPrinter" is installed on this computer' } },
      },
      {
        command: 'print_system', args: (p: Peer) => ({ printerName: ' ' + p.printers.system[0]!.name, bytes: TICKET, deadlineMs: SOON() }),
        expect: { error: { code: 'printer_name_invalid', message: 'that is not a printer name this computer could have' } },
      },
      {
        command: 'print_system', args: () => ({ printerName: '-POS', bytes: TICKET, deadlineMs: SOON() }),
        expect: { error: { code: 'printer_name_invalid', message: 'that is not a printer name this computer could have' } },
      },
      {
        command: 'print_system', args: () => ({ printerName: 'P'.repeat(201), bytes: TICKET, deadlineMs: SOON() }),
        expect: { error: { code: 'printer_name_invalid', message: 'that is not a printer name this computer could have' } },
      },
      {
        command: 'print_system', args: (p: Peer) => ({ printerName: p.printers.system[0]!.name, bytes: [], deadlineMs: SOON() }),
        expect: { error: { code: 'payload_empty', message: 'print payload is empty' } },
      },
      // The lease is judged before the name: a name no printer could have, past its deadline.
      { command: 'print_system', args: { printerName: ' ', bytes: TICKET, deadlineMs: 0 }, expect: { error: LEASE_EXPIRED } },
      {
        command: 'print_system', args: (p: Peer) => ({ printerName: p.printers.system[0]!.name, bytes: TICKET, deadlineMs: 910692730085478 }),
        expect: { error: DEADLINE_TOO_LATE },
      },
    ],
  },
];
