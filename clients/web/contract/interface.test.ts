// The contract's second judge, the check against the host's own description, on answers and
// errors made up to be just wrong: each must be caught, with the right thing named.
import { describe, expect, it } from 'vitest';
import { hostInterface } from '../src/index.js';
import { interfaceProblems, type InterfaceDescription, type Outcome } from './interface.js';
import { expectationProblems, sameJson } from './suite.js';

const description = hostInterface as unknown as InterfaceDescription;

function commandError(code: string, message: string): Outcome {
  return { ok: false, kind: 'command', code, message, raw: { code, message } };
}
function text(kind: 'text' | 'bridge', raw: string): Outcome {
  return { ok: false, kind, code: undefined, message: raw, raw };
}

const appInfo = {
  version: '1.0.0', platform: 'linux', identifier: 'ai.corvanta.client', appUrl: 'http://127.0.0.1/',
  updateManifestUrl: null, pendingUpdate: null, printProtocol: 4, theme: 'dark',
};
const { version: _version, ...withoutVersion } = appInfo;

describe('the check against the description', () => {
  const fits: [string, string, Outcome][] = [
    ['app_info', 'its answer', { ok: true, value: appInfo }],
    ['counter_next', 'the largest safe number', { ok: true, value: 9007199254740991 }],
    ['terminal_secret_get', 'null for no secret', { ok: true, value: null }],
    ['list_system_printers', 'a list of names', { ok: true, value: ['POS80', 'Bar'] }],
    ['print_raw_v2', 'an unconfirmed ticket', commandError('print_unconfirmed',
      'the printer did not confirm the ticket (paper out); check whether it printed')],
    ['print_raw', 'a quoted host', commandError('host_not_private', 'printer address must be a private-network IP ' +
      '(10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got "a\\"b\\\\c\\n"')],
    ['save_text_file', 'a size', commandError('too_large', 'the file is 5242881 bytes; the limit is 5242880')],
    ['set_window_theme', 'its own text', text('text', 'theme must be dark or light')],
    ['counter_next', 'a missing key', text('bridge', 'command counter_next missing required key seriesKey')],
    ['print_raw', 'a byte out of range', text('bridge',
      'invalid args `bytes` for command `print_raw`: invalid value: integer `256`, expected u8')],
    ['Counter_next', 'a name the host does not have', text('bridge', 'Command Counter_next not allowed by ACL')],
    ['counter_peek', 'an arguments text the reader refuses', text('bridge',
      'invalid args for command `counter_peek`: syntax error while parsing value - invalid string: surrogate ' +
      'U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: \'"a\\ud800"\' at line 1 column 22')],
    ['app_info', 'the bridge failing on its way', text('bridge', 'the host could not handle command app_info: std::bad_alloc')],
    ['shell_ready', 'a malformed call', text('bridge', 'malformed bridge message')],
    ['app_info', 'its own text', text('text', 'std::bad_alloc')],
  ];
  it.each(fits)('%s: %s fits', (command, _what, outcome) => {
    expect(interfaceProblems(description, command, outcome)).toEqual([]);
  });

  const departs: [string, string, Outcome, RegExp][] = [
    ['app_info', 'members out of order', { ok: true, value: { ...withoutVersion, version: '1.0.0' } }, /members .* not .* in that order/],
    ['app_info', 'a member missing', { ok: true, value: { ...appInfo, theme: undefined } }, /answer.theme is undefined/],
    ['app_info', 'a theme of neither', { ok: true, value: { ...appInfo, theme: 'blue' } }, /not one of "dark", "light"/],
    ['app_info', 'another print protocol', { ok: true, value: { ...appInfo, printProtocol: 3 } }, /not one of 4/],
    ['counter_next', 'past the largest safe number', { ok: true, value: 9007199254740992 }, /not a non-negative safe integer/],
    ['counter_peek', 'a number in a text', { ok: true, value: '3' }, /not a non-negative safe integer/],
    ['print_raw', 'an extra member', { ok: true, value: { bytesWritten: 3, jobId: 'x' } }, /members/],
    ['list_system_printers', 'a name that is no text', { ok: true, value: ['POS80', 7] }, /answer\[1\]/],
    ['no_such_command', 'an answer to a name the host lacks', { ok: true, value: null }, /no command of the host/],
    ['print_raw', 'a code the command lacks', commandError('lease_expired',
      'the approval to print ran out before sending; nothing was sent'), /not among print_raw's codes/],
    ['print_raw_v2', 'a reason not among the fixed ones', commandError('print_unconfirmed',
      'the printer did not confirm the ticket (no paper); check whether it printed'), /does not fit the pattern/],
    ['print_raw', 'a host not in quotes', commandError('host_not_private', 'printer address must be a private-network IP ' +
      '(10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got 8.8.8.8'), /does not fit the pattern/],
    ['save_text_file', 'a size with a sign', commandError('too_large', 'the file is +5 bytes; the limit is 5242880'), /does not fit/],
    ['counter_next', 'members of the error in the wrong order', { ok: false, kind: 'command', code: 'counter_overflow',
      message: 'the counter would pass the largest safe number',
      raw: { message: 'the counter would pass the largest safe number', code: 'counter_overflow' } }, /not \["code","message"\]/],
    ['counter_next', 'an error as a text', text('text', 'series key must be 1-96 letters'), /not as a text/],
    ['set_window_theme', 'a bridge text taken for the theme\'s', text('text',
      'command set_window_theme missing required key theme'), /is a bridge text/],
    ['counter_next', 'a key the command does not take', text('bridge',
      'command counter_next missing required key floor'), /does not take/],
    ['print_raw', 'an optional key said to be required', text('bridge', 'command print_raw missing required key jobId'), /optional/],
    ['print_raw', 'the wrong expected type', text('bridge',
      'invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u64'), /none of the forms for a port/],
    ['counter_next', 'another command named', text('bridge', 'Command counter_peek not allowed by ACL'), /none of the bridge's texts/],
    ['counter_next', 'another command\'s unreadable text', text('bridge',
      'invalid args for command `counter_peek`: syntax error'), /none of the bridge's texts/],
    ['app_info', 'a bridge failure taken for its own text', text('text',
      'the host could not handle command app_info: std::bad_alloc'), /is a bridge text/],
    ['counter_next', 'a thrown error', { ok: false, kind: 'thrown', message: 'TypeError', raw: null }, /no host error/],
  ];
  it.each(departs)('%s: %s is caught', (command, _what, outcome, named) => {
    const problems = interfaceProblems(description, command, outcome);
    expect(problems.join('\n')).toMatch(named);
  });
});

describe('the exact expectation', () => {
  it('compares the members of objects in order', () => {
    expect(sameJson({ a: 1, b: [1, { c: null }] }, { a: 1, b: [1, { c: null }] })).toBe(true);
    expect(sameJson({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
    expect(sameJson([1, 2], [1, 2, 3])).toBe(false);
    expect(sameJson(null, {})).toBe(false);
  });

  it('tells a bridge text from the command\'s own and from an answer', () => {
    const theme = 'theme must be dark or light';
    expect(expectationProblems({ text: theme }, text('text', theme))).toEqual([]);
    expect(expectationProblems({ text: theme }, text('bridge', theme))).not.toEqual([]);
    expect(expectationProblems({ bridge: theme }, text('text', theme))).not.toEqual([]);
    expect(expectationProblems({ answer: null }, text('text', theme))).not.toEqual([]);
    expect(expectationProblems({ text: theme }, { ok: true, value: theme })).not.toEqual([]);
  });

  it('takes a command error only with its code and message, in that order', () => {
    const error = { code: 'empty', message: 'there is nothing to export' };
    expect(expectationProblems({ error }, commandError('empty', 'there is nothing to export'))).toEqual([]);
    expect(expectationProblems({ error }, { ok: false, kind: 'command', code: 'empty', message: 'there is nothing to export',
      raw: { message: 'there is nothing to export', code: 'empty' } })).not.toEqual([]);
    expect(expectationProblems({ error }, commandError('empty', 'there is nothing to export.'))).not.toEqual([]);
  });
});
