import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

import { generate } from '../scripts/generate.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const description = JSON.parse(readFileSync(join(here, '..', 'interface.json'), 'utf8'));
const copy = () => structuredClone(description);

describe('the generator', () => {
  it('makes the same bytes from the same description', () => {
    expect(generate(copy())).toEqual(generate(copy()));
  });

  it('gives an optional argument `?: T | null` and a command without codes `never`', () => {
    const module: string = generate(copy())['src/generated/interface.ts'];
    expect(module).toContain('    jobId?: string | null;');
    expect(module).toContain('  shell_ready: never;');
    expect(module).toContain("    platform: 'linux' | 'windows';");
  });

  it('gives a new command its function, and drops the required parameter once no key is required', () => {
    const changed = copy();
    changed.commands.push({
      name: 'drawer_open', runs: 'immediate', carriesSecret: false,
      arguments: [{ key: 'drawer', type: 'port', optional: false }],
      answer: { type: 'null' }, errorForm: 'none', errors: [],
    });
    const peek = changed.commands.find((command: { name: string }) => command.name === 'counter_peek');
    peek.arguments[0].optional = true;
    const before: string = generate(copy())['src/generated/commands.ts'];
    const after: string = generate(changed)['src/generated/commands.ts'];

    expect(before).not.toContain('drawerOpen');
    expect(after).toContain(
      "export function drawerOpen(args: CommandArgs<'drawer_open'>): Promise<CommandAnswer<'drawer_open'>> {\n" +
        "  return invoke('drawer_open', args);\n}",
    );
    expect(before).toContain("export function counterPeek(args: CommandArgs<'counter_peek'>)");
    expect(after).toContain(
      "export function counterPeek(...args: InvokeArgs<'counter_peek'>): Promise<CommandAnswer<'counter_peek'>> {\n" +
        "  return invoke('counter_peek', ...args);\n}",
    );
    // One function per command, in the description's order, and nothing else exported.
    const exported = [...after.matchAll(/^export function (\w+)\(/gm)].map((match) => match[1]);
    expect(exported).toEqual(changed.commands.map((command: { name: string }) =>
      command.name.replace(/_([a-z0-9])/g, (_: string, c: string) => c.toUpperCase())));
  });

  it.each([
    ['an unknown argument type', (d: any) => (d.commands[1].arguments[0].type = 'i32'), 'unknown argument type "i32"'],
    ['an unknown answer type', (d: any) => (d.commands[0].answer.members[0].value = { type: 'date' }), 'unknown answer type "date"'],
    ['another format', (d: any) => (d.format = 2), 'this generator reads format 1'],
    ['a command named twice', (d: any) => (d.commands[2].name = 'print_raw'), 'print_raw appears twice'],
    ['an unknown payload', (d: any) => (d.commands[1].errors[0].message.payload = 'hex'), 'unknown payload "hex"'],
  ])('refuses a description with %s', (_, spoil, words) => {
    const spoilt = copy();
    spoil(spoilt);
    expect(() => generate(spoilt)).toThrow(words);
  });
});
