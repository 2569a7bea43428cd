#!/usr/bin/env node
// Writes the typed module (src/generated/interface.ts), one function per command
// (src/generated/commands.ts) and the reference page (REFERENCE.md) from the host's interface
// description. Plain Node, no dependencies: the web team and CI run
// it without installing anything. The output depends on the description alone (no dates, no
// paths), so the same description always gives the same bytes and a drift check can compare.
//
//   node scripts/generate.mjs [--input interface.json] [--out-dir DIR]
//
// DIR (default: this package) receives src/generated/interface.ts, src/generated/commands.ts
// and REFERENCE.md.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const packageDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const GENERATED_FILES = ['src/generated/interface.ts', 'src/generated/commands.ts', 'REFERENCE.md'];

const ARGUMENT_TYPES = {
  string: 'string',
  port: 'number',
  u64: 'number',
  bytes: 'Uint8Array | readonly number[]',
  boolean: 'boolean',
};
const ARGUMENT_TYPE_WORDS = {
  string: 'string',
  port: 'port: integer 0..65535',
  u64: 'integer 0..2^64-1 (safe integers only from JavaScript)',
  bytes: 'bytes: Uint8Array or array of integers 0..255',
  boolean: 'boolean',
};
const ERROR_FORMS = ['command_error', 'text', 'none'];
const PAYLOADS = ['none', 'text', 'quoted', 'number'];
const PAYLOAD_WORDS = {
  text: 'a detail as given',
  quoted: 'the caller\'s text in double quotes, with \\" \\\\ and control characters escaped',
  number: 'a decimal number',
};

class DescriptionError extends Error {}

function fail(where, what) {
  throw new DescriptionError(`${where}: ${what}`);
}

function expectString(value, where) {
  if (typeof value !== 'string') fail(where, `expected a string, got ${JSON.stringify(value)}`);
  return value;
}

// The checks a typo in the producer would slip past otherwise: the generated types must not
// quietly become `unknown` or lose a command.
function checkAnswerType(type, where) {
  if (type === null || typeof type !== 'object') fail(where, 'an answer type must be an object');
  switch (type.type) {
    case 'null':
    case 'boolean':
      return;
    case 'integer':
      if (type.values !== undefined &&
          !(Array.isArray(type.values) && type.values.every(Number.isSafeInteger)))
        fail(where, 'integer values must be safe integers');
      return;
    case 'string':
      if (type.values !== undefined &&
          !(Array.isArray(type.values) && type.values.every((v) => typeof v === 'string')))
        fail(where, 'string values must be strings');
      return;
    case 'nullable':
      checkAnswerType(type.of, `${where}.of`);
      return;
    case 'array':
      checkAnswerType(type.items, `${where}.items`);
      return;
    case 'object':
      if (!Array.isArray(type.members)) fail(where, 'an object type needs members');
      type.members.forEach((member, i) => {
        expectString(member.key, `${where}.members[${i}].key`);
        checkAnswerType(member.value, `${where}.members[${i}].value`);
      });
      return;
    default:
      fail(where, `unknown answer type ${JSON.stringify(type.type)}`);
  }
}

export function checkDescription(description) {
  if (description === null || typeof description !== 'object') fail('description', 'not an object');
  if (description.format !== 1)
    fail('format', `this generator reads format 1, got ${JSON.stringify(description.format)}`);
  if (!Array.isArray(description.commands) || description.commands.length === 0)
    fail('commands', 'expected a non-empty array');
  const names = new Set();
  description.commands.forEach((command, c) => {
    const where = `commands[${c}]`;
    const name = expectString(command.name, `${where}.name`);
    if (!/^[a-z][a-z0-9_]*$/.test(name)) fail(`${where}.name`, `not a command name: ${name}`);
    if (names.has(name)) fail(`${where}.name`, `${name} appears twice`);
    names.add(name);
    if (command.runs !== 'background' && command.runs !== 'immediate')
      fail(`${where}.runs`, `expected background or immediate`);
    if (typeof command.carriesSecret !== 'boolean') fail(`${where}.carriesSecret`, 'expected a boolean');
    if (!Array.isArray(command.arguments)) fail(`${where}.arguments`, 'expected an array');
    const keys = new Set();
    command.arguments.forEach((argument, a) => {
      const at = `${where}.arguments[${a}]`;
      const key = expectString(argument.key, `${at}.key`);
      if (!/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(key)) fail(`${at}.key`, `not an identifier: ${key}`);
      if (keys.has(key)) fail(`${at}.key`, `${key} appears twice`);
      keys.add(key);
      if (!Object.hasOwn(ARGUMENT_TYPES, argument.type))
        fail(`${at}.type`, `unknown argument type ${JSON.stringify(argument.type)}`);
      if (typeof argument.optional !== 'boolean') fail(`${at}.optional`, 'expected a boolean');
    });
    checkAnswerType(command.answer, `${where}.answer`);
    if (!ERROR_FORMS.includes(command.errorForm))
      fail(`${where}.errorForm`, `unknown error form ${JSON.stringify(command.errorForm)}`);
    if (!Array.isArray(command.errors)) fail(`${where}.errors`, 'expected an array');
    if (command.errorForm === 'none' && command.errors.length > 0)
      fail(`${where}.errors`, 'a command without errors lists errors');
    const codes = new Set();
    command.errors.forEach((error, e) => {
      const at = `${where}.errors[${e}]`;
      if (command.errorForm === 'command_error') {
        const code = expectString(error.code, `${at}.code`);
        if (codes.has(code)) fail(`${at}.code`, `${code} appears twice`);
        codes.add(code);
        expectString(error.errorType, `${at}.errorType`);
      } else if (error.code !== undefined) {
        fail(`${at}.code`, 'only a command_error command has codes');
      }
      const message = error.message ?? fail(`${at}.message`, 'missing');
      expectString(message.before, `${at}.message.before`);
      expectString(message.after, `${at}.message.after`);
      if (!PAYLOADS.includes(message.payload))
        fail(`${at}.message.payload`, `unknown payload ${JSON.stringify(message.payload)}`);
      expectString(error.pattern, `${at}.pattern`);
      if (error.payloadValues !== undefined &&
          !(Array.isArray(error.payloadValues) && error.payloadValues.every((v) => typeof v === 'string')))
        fail(`${at}.payloadValues`, 'expected an array of strings');
    });
  });
  if (!Array.isArray(description.bridgeErrors)) fail('bridgeErrors', 'expected an array');
  description.bridgeErrors.forEach((error, i) => {
    expectString(error.condition, `bridgeErrors[${i}].condition`);
    expectString(error.pattern, `bridgeErrors[${i}].pattern`);
  });
  if (description.mismatch === null || typeof description.mismatch !== 'object')
    fail('mismatch', 'expected an object');
  if (description.limits === null || typeof description.limits !== 'object')
    fail('limits', 'expected an object');
}

const stringLiteral = (text) => `'${text.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;

export function camelCase(name) {
  return name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

function answerTs(type, indent) {
  switch (type.type) {
    case 'null':
      return 'null';
    case 'boolean':
      return 'boolean';
    case 'integer':
      return type.values ? type.values.map(String).join(' | ') : 'number';
    case 'string':
      return type.values ? type.values.map(stringLiteral).join(' | ') : 'string';
    case 'nullable':
      return `${answerTs(type.of, indent)} | null`;
    case 'array': {
      const items = answerTs(type.items, indent);
      return /[|]/.test(items) ? `(${items})[]` : `${items}[]`;
    }
    case 'object': {
      if (type.members.length === 0) return 'Record<string, never>';
      const inner = indent + '  ';
      const lines = type.members.map((m) => `${inner}${m.key}: ${answerTs(m.value, inner)};`);
      return `{\n${lines.join('\n')}\n${indent}}`;
    }
  }
  throw new DescriptionError(`unknown answer type ${type.type}`);
}

function answerWords(type) {
  switch (type.type) {
    case 'null':
      return 'null';
    case 'boolean':
      return 'boolean';
    case 'integer':
      return type.values ? `integer, one of ${type.values.join(', ')}` : 'integer (non-negative, safe)';
    case 'string':
      return type.values ? `string, one of ${type.values.map((v) => JSON.stringify(v)).join(', ')}` : 'string';
    case 'nullable':
      return `${answerWords(type.of)}, or null`;
    case 'array':
      return `array of ${answerWords(type.items)}`;
    case 'object':
      return 'object';
  }
  return type.type;
}

function generateModule(description) {
  const { commands } = description;
  const out = [];
  out.push('// Generated by scripts/generate.mjs from interface.json. Do not edit by hand;');
  out.push('// regenerate with `npm run generate` in clients/web.');
  out.push('');
  out.push('/** The host\'s interface description, exactly as the build described it. */');
  out.push(`export const hostInterface = ${JSON.stringify(description, null, 2)} as const;`);
  out.push('');
  out.push('export type HostInterface = typeof hostInterface;');
  out.push('');
  out.push('/** The name of every command the host offers. */');
  out.push(`export type CommandName =\n${commands.map((c) => `  | ${stringLiteral(c.name)}`).join('\n')};`);
  out.push('');
  out.push('/** What a command without arguments takes: nothing, or an empty object. */');
  out.push('export type NoArguments = { readonly [key: string]: never };');
  out.push('');
  out.push('/** The arguments of each command, keyed by command name. */');
  out.push('export interface CommandArgsMap {');
  for (const command of commands) {
    if (command.arguments.length === 0) {
      out.push(`  ${command.name}: NoArguments;`);
      continue;
    }
    out.push(`  ${command.name}: {`);
    for (const argument of command.arguments) {
      const type = ARGUMENT_TYPES[argument.type];
      out.push(argument.optional ? `    ${argument.key}?: ${type} | null;` : `    ${argument.key}: ${type};`);
    }
    out.push('  };');
  }
  out.push('}');
  out.push('');
  out.push('/** The commands that need an arguments object (at least one key is required). */');
  const required = commands.filter((c) => c.arguments.some((a) => !a.optional));
  out.push(`export type CommandWithRequiredArgs =${required.length ? '\n' + required.map((c) => `  | ${stringLiteral(c.name)}`).join('\n') : ' never'};`);
  out.push('');
  out.push('export type CommandArgs<N extends CommandName> = CommandArgsMap[N];');
  out.push('');
  out.push('/** What each command answers when it succeeds, keyed by command name. */');
  out.push('export interface CommandAnswerMap {');
  for (const command of commands) out.push(`  ${command.name}: ${answerTs(command.answer, '  ')};`);
  out.push('}');
  out.push('');
  out.push('export type CommandAnswer<N extends CommandName> = CommandAnswerMap[N];');
  out.push('');
  out.push('/** The codes of the {code, message} errors each command can answer (never: none). */');
  out.push('export interface CommandErrorCodeMap {');
  for (const command of commands) {
    const codes = command.errorForm === 'command_error' ? command.errors.map((e) => stringLiteral(e.code)) : [];
    out.push(`  ${command.name}: ${codes.length ? codes.join(' | ') : 'never'};`);
  }
  out.push('}');
  out.push('');
  out.push('export type CommandErrorCode<N extends CommandName> = CommandErrorCodeMap[N];');
  out.push('');
  const allCodes = [];
  for (const command of commands)
    if (command.errorForm === 'command_error')
      for (const error of command.errors) if (!allCodes.includes(error.code)) allCodes.push(error.code);
  out.push('/** Every error code of every command. */');
  out.push(`export type ErrorCode =${allCodes.length ? '\n' + allCodes.map((c) => `  | ${stringLiteral(c)}`).join('\n') : ' never'};`);
  out.push('');
  out.push('/** How each command fails: a {code, message} object, a plain text, or not at all. */');
  out.push('export type CommandErrorForm<N extends CommandName> = Extract<');
  out.push("  HostInterface['commands'][number],");
  out.push('  { readonly name: N }');
  out.push(">['errorForm'];");
  out.push('');
  out.push('/** The conditions under which the bridge rejects a call before any command runs. */');
  out.push("export type BridgeCondition = HostInterface['bridgeErrors'][number]['condition'];");
  out.push('');
  return out.join('\n');
}

// The camelCase function of each command, on invoke (src/invoke.ts, which imports none of
// these). A command with a required key takes its arguments object; one without takes it or
// nothing, as invoke does: a command whose keys all became optional loses its required
// parameter with the next generation, and a new command gains its function.
function generateCommands(description) {
  const out = [];
  out.push('// Generated by scripts/generate.mjs from interface.json. Do not edit by hand;');
  out.push('// regenerate with `npm run generate` in clients/web.');
  out.push('');
  out.push("import { invoke, type InvokeArgs } from '../invoke.js';");
  out.push("import type { CommandAnswer, CommandArgs } from './interface.js';");
  for (const command of description.commands) {
    const name = stringLiteral(command.name);
    const required = command.arguments.some((argument) => !argument.optional);
    const fn = camelCase(command.name);
    out.push('');
    out.push(`/** Calls ${command.name}; see REFERENCE.md#${command.name}. */`);
    if (required) {
      out.push(`export function ${fn}(args: CommandArgs<${name}>): Promise<CommandAnswer<${name}>> {`);
      out.push(`  return invoke(${name}, args);`);
    } else {
      out.push(`export function ${fn}(...args: InvokeArgs<${name}>): Promise<CommandAnswer<${name}>> {`);
      out.push(`  return invoke(${name}, ...args);`);
    }
    out.push('}');
  }
  out.push('');
  return out.join('\n');
}

function mdCell(text) {
  return text.replace(/\\/g, '\\\\').replace(/\|/g, '\\|').replace(/\n/g, ' ');
}
const code = (text) => {
  // A code span holding a backtick needs a longer fence and padding.
  const runs = text.match(/`+/g) ?? [];
  const fence = '`'.repeat(Math.max(0, ...runs.map((r) => r.length)) + 1);
  const pad = text.startsWith('`') || text.endsWith('`') || text.startsWith(' ') || text.endsWith(' ') ? ' ' : '';
  return `${fence}${pad}${text}${pad}${fence}`;
};

function answerMarkdown(type, indent) {
  if (type.type === 'object') {
    const lines = type.members.map((m) => {
      const nested = m.value.type === 'object' || (m.value.type === 'nullable' && m.value.of.type === 'object')
        ? `\n${answerMarkdown(m.value.type === 'nullable' ? m.value.of : m.value, indent + '  ')}` : '';
      return `${indent}- ${code(m.key)}: ${answerWords(m.value)}${nested}`;
    });
    return lines.join('\n');
  }
  return `${indent}- ${answerWords(type)}`;
}

function generateReference(description) {
  const { commands } = description;
  const out = [];
  out.push('_Generated from `interface.json` by `scripts/generate.mjs`; do not edit. Regenerate with `npm run generate` in `clients/web`._');
  out.push('');
  out.push('# The host\'s commands: reference');
  out.push('');
  out.push('Every command is called as `invoke(name, args)` or through its function (`counterNext({ seriesKey })`).');
  out.push('It answers with the value shown, or rejects with a `HostError`: kind `command` with one of the');
  out.push('codes listed, kind `text` (only where the command fails with plain text of its own), or kind');
  out.push('`bridge` when the host\'s bridge answered instead of the command (see the bridge\'s texts below):');
  out.push('mostly a refusal before the command ran, but `not_handled` is the bridge failing on the way to');
  out.push('the command, after which whether the call took effect is not known.');
  out.push('In a message pattern, `{text}` is a detail as given, `{quoted}` the caller\'s text in double quotes');
  out.push('(with `\\"`, `\\\\` and control characters escaped), and `{number}` a decimal number.');
  out.push('');
  out.push('## Commands');
  out.push('');
  for (const command of commands) out.push(`- [${command.name}](#${command.name}) (\`${camelCase(command.name)}\`)`);
  out.push('');
  for (const command of commands) {
    out.push(`### ${command.name}`);
    out.push('');
    const facts = [`Function: \`${camelCase(command.name)}()\`.`, `Runs: ${command.runs}.`];
    if (command.carriesSecret) facts.push('Carries a secret: its arguments or answer are never logged.');
    out.push(facts.join(' '));
    out.push('');
    if (command.arguments.length === 0) {
      out.push('Arguments: none.');
    } else {
      out.push('Arguments, in the order the host checks them:');
      out.push('');
      out.push('| key | type | optional |');
      out.push('|---|---|---|');
      for (const argument of command.arguments)
        out.push(`| ${code(argument.key)} | ${mdCell(ARGUMENT_TYPE_WORDS[argument.type])} | ${argument.optional ? 'yes (absent or null)' : 'no'} |`);
    }
    out.push('');
    out.push(`Answer: ${answerWords(command.answer)}${command.answer.type === 'object' ? ', exactly these members in this order:' : '.'}`);
    if (command.answer.type === 'object') {
      out.push('');
      out.push(answerMarkdown(command.answer, ''));
    }
    out.push('');
    switch (command.errorForm) {
      case 'none':
        out.push('Errors: none of its own (only the bridge\'s texts).');
        break;
      case 'text':
        out.push('Errors: a plain text (`HostError` kind `text`), one of:');
        out.push('');
        out.push('| message |');
        out.push('|---|');
        for (const error of command.errors) {
          const note = error.message.payload === 'none' ? '' : ` (${PAYLOAD_WORDS[error.message.payload]})`;
          out.push(`| ${mdCell(code(error.pattern))}${note} |`);
        }
        break;
      case 'command_error':
        out.push('Errors (`HostError` kind `command`, `e.code`):');
        out.push('');
        out.push('| code | message |');
        out.push('|---|---|');
        for (const error of command.errors) {
          let message = mdCell(code(error.pattern));
          if (error.payloadValues)
            message += `; ${error.message.payload} is one of ${error.payloadValues.map((v) => mdCell(code(v))).join(', ')}`;
          out.push(`| ${code(error.code)} | ${message} |`);
        }
        break;
    }
    out.push('');
  }
  out.push('## The bridge\'s rejections');
  out.push('');
  out.push('Plain texts the host\'s bridge rejects with instead of the command (`HostError` kind `bridge`).');
  out.push('Each is a refusal before the command ran, except `not_handled`: the bridge failed on the way to');
  out.push('the command (`{text}` says what failed), and whether the call took effect is not known.');
  out.push('');
  out.push('| condition | text |');
  out.push('|---|---|');
  for (const error of description.bridgeErrors) out.push(`| ${code(error.condition)} | ${mdCell(code(error.pattern))} |`);
  out.push('');
  const { mismatch } = description;
  if (mismatch.invalidType || mismatch.invalidValue) {
    out.push('How `{mismatch}` is worded:');
    out.push('');
    if (mismatch.invalidType) out.push(`- a value of the wrong JSON type: ${code(mismatch.invalidType)}`);
    if (mismatch.invalidValue) out.push(`- an integer out of range (negative included): ${code(mismatch.invalidValue)}`);
    out.push('');
  }
  if (mismatch.expected) {
    out.push('`{expected}` per argument type:');
    out.push('');
    out.push('| type | expected |');
    out.push('|---|---|');
    for (const [type, words] of Object.entries(mismatch.expected)) out.push(`| ${code(type)} | ${mdCell(code(words))} |`);
    out.push('');
  }
  if (mismatch.unexpected) {
    out.push('`{unexpected}`: how the value given is shown:');
    out.push('');
    out.push('| value | shown as |');
    out.push('|---|---|');
    for (const [kind, words] of Object.entries(mismatch.unexpected)) out.push(`| ${code(kind)} | ${mdCell(code(words))} |`);
    out.push('');
    if (mismatch.unexpected.string)
      out.push('A string is shown as a JSON literal; past 64 bytes of UTF-8, its first 64 bytes (cut back to a whole character), then `... (N bytes)`.');
    out.push('');
  }
  out.push('## Limits');
  out.push('');
  out.push('| limit | value |');
  out.push('|---|---|');
  for (const [name, value] of Object.entries(description.limits))
    out.push(`| ${code(name)} | ${Array.isArray(value) ? value.join(', ') : String(value)} |`);
  out.push('');
  return out.join('\n').replace(/\n\n\n+/g, '\n\n');
}

export function generate(description) {
  checkDescription(description);
  return {
    'src/generated/interface.ts': generateModule(description),
    'src/generated/commands.ts': generateCommands(description),
    'REFERENCE.md': generateReference(description),
  };
}

export function generateInto(inputPath, outDir) {
  let text;
  try {
    text = readFileSync(inputPath, 'utf8');
  } catch (error) {
    throw new DescriptionError(`cannot read the interface description ${inputPath}: ${error.message}`);
  }
  let description;
  try {
    description = JSON.parse(text);
  } catch (error) {
    throw new DescriptionError(`${inputPath} is not JSON: ${error.message}`);
  }
  const files = generate(description);
  for (const [name, content] of Object.entries(files)) {
    const target = join(outDir, name);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, content);
  }
  return Object.keys(files);
}

function parseArguments(argv) {
  const options = { input: join(packageDir, 'interface.json'), outDir: packageDir };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = argv[i + 1];
    if ((flag === '--input' || flag === '--out-dir') && value !== undefined) {
      options[flag === '--input' ? 'input' : 'outDir'] = resolve(value);
      i++;
    } else {
      throw new DescriptionError(`usage: generate.mjs [--input interface.json] [--out-dir DIR] (got ${flag})`);
    }
  }
  return options;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const options = parseArguments(process.argv.slice(2));
    for (const name of generateInto(options.input, options.outDir)) console.log(`wrote ${name}`);
  } catch (error) {
    if (!(error instanceof DescriptionError)) throw error;
    console.error(`generate: ${error.message}`);
    process.exit(1);
  }
}
