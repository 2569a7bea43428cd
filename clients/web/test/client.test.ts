import { afterEach, describe, expect, it } from 'vitest';

import * as client from '../src/index.js';
import {
  HostError,
  hostInterface,
  invoke,
  isHostError,
  isInsideHost,
  isStandIn,
  printRawV2,
  printSystem,
  toByteArray,
  type CommandName,
} from '../src/index.js';

type Call = { name: string; args: unknown; json: string };

// A page bridge as the host installs it: it sees what JSON.stringify makes of the arguments,
// which is all the host ever receives.
function installBridge(settle: (call: Call) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: Call[] = [];
  (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__ = {
    invoke(name: string, args: unknown) {
      const call = { name, args, json: JSON.stringify(args) };
      calls.push(call);
      return settle(call);
    },
  };
  return calls;
}

function rejectingBridge(raw: unknown) {
  installBridge(() => Promise.reject(raw));
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('the call did not reject');
}

afterEach(() => {
  delete (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__;
});

describe('invoke: arguments as the bridge takes them', () => {
  it('turns a Uint8Array byte argument into a plain array of numbers', async () => {
    const calls = installBridge(() => Promise.resolve({ bytesWritten: 3 }));
    const bytes = new Uint8Array([0x1b, 0x40, 0xff]);
    const args = { host: '192.168.1.50', port: 9100, bytes, jobId: null, deadlineMs: 5000, confirm: true };

    await expect(printRawV2(args)).resolves.toEqual({ bytesWritten: 3 });

    expect(calls).toHaveLength(1);
    expect(calls[0].name).toBe('print_raw_v2');
    expect(Array.isArray((calls[0].args as { bytes: unknown }).bytes)).toBe(true);
    expect(calls[0].json).toBe(
      '{"host":"192.168.1.50","port":9100,"bytes":[27,64,255],"jobId":null,"deadlineMs":5000,"confirm":true}',
    );
    // The caller's object and its bytes are left as they were.
    expect(args.bytes).toBe(bytes);
  });

  it('sends an array of numbers as a plain array, and every bytes key of the command', async () => {
    const calls = installBridge(() => Promise.resolve({ bytesWritten: 2 }));
    await printSystem({ printerName: 'Front desk', bytes: [10, 13], deadlineMs: 100 });
    await invoke('print_raw', { host: '10.0.0.7', port: 9101, bytes: Uint8Array.of(1) });
    expect(calls.map((call) => call.json)).toEqual([
      '{"printerName":"Front desk","bytes":[10,13],"deadlineMs":100}',
      '{"host":"10.0.0.7","port":9101,"bytes":[1]}',
    ]);
  });

  it('leaves text and numbers alone and sends an empty object for a command without arguments', async () => {
    const calls = installBridge();
    await invoke('counter_raise_floor', { seriesKey: 'till:1', floor: 42 });
    await invoke('app_info');
    await client.shellReady({});
    expect(calls.map((call) => [call.name, call.json])).toEqual([
      ['counter_raise_floor', '{"seriesKey":"till:1","floor":42}'],
      ['app_info', '{}'],
      ['shell_ready', '{}'],
    ]);
  });

  it('sends an arguments document that is not an object as it is', async () => {
    const calls = installBridge();
    const untyped = invoke as unknown as (name: string, args: unknown) => Promise<unknown>;
    const buffer = new Uint8Array([1, 2]);
    await untyped('counter_next', ['seriesKey']);
    await untyped('print_raw', 'bytes');
    await untyped('print_raw', buffer);
    expect(calls.map((call) => call.json)).toEqual(['["seriesKey"]', '"bytes"', '{"0":1,"1":2}']);
    // A byte buffer as the whole document reaches the page API as that buffer (the host
    // answers it with its bytes-payload text).
    expect(calls[2]!.args).toBe(buffer);
  });

  it('toByteArray copies either form into a plain array', () => {
    expect(toByteArray(new Uint8Array([0, 128, 255]))).toEqual([0, 128, 255]);
    const numbers = [1, 2, 3] as const;
    const copy = toByteArray(numbers);
    expect(copy).toEqual([1, 2, 3]);
    expect(copy).not.toBe(numbers);
  });
});

describe('HostError: the three forms of rejection, from the host\'s own texts', () => {
  const cases: { command: CommandName; raw: unknown; kind: string; code?: string; message: string }[] = [
    {
      command: 'print_raw_v2',
      raw: { code: 'print_unconfirmed', message: 'the printer did not confirm the ticket (paper out); check whether it printed' },
      kind: 'command',
      code: 'print_unconfirmed',
      message: 'the printer did not confirm the ticket (paper out); check whether it printed',
    },
    {
      command: 'counter_next',
      raw: { code: 'invalid_key', message: 'series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit' },
      kind: 'command',
      code: 'invalid_key',
      message: 'series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit',
    },
    { command: 'set_window_theme', raw: 'theme must be dark or light', kind: 'text', message: 'theme must be dark or light' },
    { command: 'set_window_theme', raw: 'No space left on device', kind: 'text', message: 'No space left on device' },
    // The bridge refuses set_window_theme too, and then the words are the bridge's.
    {
      command: 'set_window_theme',
      raw: 'command set_window_theme missing required key theme',
      kind: 'bridge',
      message: 'command set_window_theme missing required key theme',
    },
    {
      command: 'set_window_theme',
      raw: 'invalid args `theme` for command `set_window_theme`: invalid type: integer `3`, expected a string',
      kind: 'bridge',
      message: 'invalid args `theme` for command `set_window_theme`: invalid type: integer `3`, expected a string',
    },
    { command: 'print_raw', raw: 'Command print_raw not allowed by ACL', kind: 'bridge', message: 'Command print_raw not allowed by ACL' },
    { command: 'shell_ready', raw: 'Command shell_ready not found', kind: 'bridge', message: 'Command shell_ready not found' },
    {
      command: 'print_raw',
      raw: 'invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u16',
      kind: 'bridge',
      message: 'invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u16',
    },
    {
      command: 'print_system',
      raw: 'command print_system expected a value for key bytes but the IPC call used a bytes payload',
      kind: 'bridge',
      message: 'command print_system expected a value for key bytes but the IPC call used a bytes payload',
    },
    // An arguments text the host's reader refuses whole: JSON.stringify writes a lone
    // surrogate as an escape, which the host does not take.
    {
      command: 'counter_peek',
      raw: 'invalid args for command `counter_peek`: syntax error while parsing value - invalid string: surrogate ' +
        'U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: \'"a\\ud800"\' at line 1 column 22',
      kind: 'bridge',
      message: 'invalid args for command `counter_peek`: syntax error while parsing value - invalid string: surrogate ' +
        'U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: \'"a\\ud800"\' at line 1 column 22',
    },
    // The same reader's refusal for a command whose own errors are any text: still the bridge's.
    {
      command: 'set_window_theme',
      raw: 'invalid args for command `set_window_theme`: syntax error while parsing value - invalid string: surrogate ' +
        'U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: \'"\\udc00\' at line 1 column 16',
      kind: 'bridge',
      message: 'invalid args for command `set_window_theme`: syntax error while parsing value - invalid string: surrogate ' +
        'U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: \'"\\udc00\' at line 1 column 16',
    },
    {
      command: 'app_info',
      raw: 'the host could not handle command app_info: std::bad_alloc',
      kind: 'bridge',
      message: 'the host could not handle command app_info: std::bad_alloc',
    },
    {
      command: 'print_raw',
      raw: 'the host could not handle command print_raw: an exception of unknown type',
      kind: 'bridge',
      message: 'the host could not handle command print_raw: an exception of unknown type',
    },
    { command: 'shell_ready', raw: 'malformed bridge message', kind: 'bridge', message: 'malformed bridge message' },
    { command: 'counter_next', raw: 'malformed bridge message', kind: 'bridge', message: 'malformed bridge message' },
    // app_info and shell_ready fail with the words of what went wrong, as their own text.
    { command: 'app_info', raw: 'std::bad_alloc', kind: 'text', message: 'std::bad_alloc' },
    { command: 'shell_ready', raw: 'an exception of unknown type', kind: 'text', message: 'an exception of unknown type' },
    // What the page API rejects with when the arguments cannot become JSON.
    {
      command: 'counter_next',
      raw: 'TypeError: Do not know how to serialize a BigInt',
      kind: 'bridge',
      message: 'TypeError: Do not know how to serialize a BigInt',
    },
  ];

  it.each(cases)('$command rejecting with $raw is kind $kind', async ({ command, raw, kind, code, message }) => {
    rejectingBridge(raw);
    const error = await rejection((invoke as (name: string, args: unknown) => Promise<unknown>)(command, {}));
    expect(error).toBeInstanceOf(HostError);
    expect(error).toBeInstanceOf(Error);
    const hostError = error as HostError;
    expect(hostError.kind).toBe(kind);
    expect(hostError.code).toBe(code);
    expect(hostError.message).toBe(message);
    expect(hostError.raw).toBe(raw);
    expect(hostError.command).toBe(command);
    expect(hostError.name).toBe('HostError');
  });

  it('keeps a bridge that throws instead of rejecting within HostError', async () => {
    (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__ = {
      invoke() {
        throw new TypeError('the bridge broke');
      },
    };
    const error = await rejection(invoke('app_info'));
    expect(isHostError(error, 'app_info')).toBe(true);
    expect((error as HostError).kind).toBe('bridge');
    expect((error as HostError).message).toBe('the bridge broke');
  });

  it('isHostError tells the command apart', async () => {
    rejectingBridge({ code: 'empty', message: 'there is nothing to export' });
    const error = await rejection(invoke('save_text_file', { fileName: 'a.csv', mimeType: 'text/csv', contents: '' }));
    expect(isHostError(error)).toBe(true);
    expect(isHostError(error, 'save_text_file')).toBe(true);
    expect(isHostError(error, 'counter_next')).toBe(false);
    expect(isHostError(new Error('x'))).toBe(false);
    expect(isHostError({ kind: 'bridge', message: 'x' })).toBe(false);
  });
});

describe('without the host', () => {
  it.each([
    ['no bridge at all', undefined],
    ['a bridge without invoke', {}],
    ['an invoke that is not a function', { invoke: 'yes' }],
    ['null', null],
  ])('rejects with a bridge HostError naming the missing bridge: %s', async (_, bridge) => {
    if (bridge !== undefined) (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__ = bridge;
    const error = await rejection(client.counterNext({ seriesKey: 'till' }));
    expect(error).toBeInstanceOf(HostError);
    expect(error).not.toBeInstanceOf(TypeError);
    const hostError = error as HostError<'counter_next'>;
    expect(hostError.kind).toBe('bridge');
    expect(hostError.command).toBe('counter_next');
    expect(hostError.code).toBeUndefined();
    expect(hostError.message).toContain('window.__CORVANTA__');
  });
});

describe('isInsideHost and isStandIn', () => {
  it.each([
    ['nothing', undefined, false, false],
    ['the host', { invoke: () => Promise.resolve(null) }, true, false],
    ['the stand-in', { invoke: () => Promise.resolve(null), standIn: true }, false, true],
    ['a truthy standIn that is not true', { invoke: () => Promise.resolve(null), standIn: 'yes' }, true, false],
    ['an object without invoke', { standIn: true }, false, false],
  ])('%s', (_, bridge, inside, standIn) => {
    if (bridge !== undefined) (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__ = bridge;
    expect(isInsideHost()).toBe(inside);
    expect(isStandIn()).toBe(standIn);
  });
});

describe('one function per command', () => {
  const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

  it.each(hostInterface.commands.map((command) => command.name))('%s has its function, which calls it', async (name) => {
    const calls = installBridge(() => Promise.resolve('answer'));
    const command = hostInterface.commands.find((entry) => entry.name === name)!;
    const fn = (client as unknown as Record<string, (args?: unknown) => Promise<unknown>>)[camel(name)];
    expect(typeof fn).toBe('function');
    const args = Object.fromEntries(
      command.arguments.map((argument) => [argument.key, argument.type === 'bytes' ? Uint8Array.of(7) : 'x']),
    );
    await expect(fn(command.arguments.length ? args : undefined)).resolves.toBe('answer');
    expect(calls.map((call) => call.name)).toEqual([name]);
    for (const argument of command.arguments)
      if (argument.type === 'bytes') expect((calls[0].args as Record<string, unknown>)[argument.key]).toEqual([7]);
  });
});
