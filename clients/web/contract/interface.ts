// Checks what a peer answered against the host's own description of its interface (the
// description the build prints from the command registry and the services' error tables). A
// case states the exact answer it expects; these checks add what every answer must be whatever
// the case: the answer's shape, an error code the command can answer, a message of that code's
// pattern, a bridge text of one of the bridge's forms.

export type AnswerType =
  | { type: 'null' }
  | { type: 'integer'; values?: readonly number[] }
  | { type: 'boolean' }
  | { type: 'string'; values?: readonly string[] }
  | { type: 'nullable'; of: AnswerType }
  | { type: 'array'; items: AnswerType }
  | { type: 'object'; members: readonly { key: string; value: AnswerType }[] };

export interface ErrorEntry {
  code?: string;
  errorType?: string;
  message: { before: string; payload: 'none' | 'text' | 'quoted' | 'number'; after: string };
  pattern: string;
  payloadValues?: readonly string[];
}

export interface ArgumentEntry {
  key: string;
  type: string;
  optional: boolean;
}

export interface CommandEntry {
  name: string;
  runs: string;
  carriesSecret: boolean;
  arguments: readonly ArgumentEntry[];
  answer: AnswerType;
  errorForm: 'command_error' | 'text' | 'none';
  errors: readonly ErrorEntry[];
}

export interface InterfaceDescription {
  format: number;
  commands: readonly CommandEntry[];
  bridgeErrors: readonly { condition: string; pattern: string }[];
  mismatch: {
    invalidType: string;
    invalidValue: string;
    expected: Record<string, string>;
    unexpected: Record<string, string>;
  };
  limits: Record<string, unknown>;
}

// What a call came back with, as the typed client hands it over.
export type Outcome =
  | { ok: true; value: unknown }
  | { ok: false; kind: 'command' | 'text' | 'bridge'; code: string | undefined; message: string; raw: unknown }
  | { ok: false; kind: 'thrown'; message: string; raw: unknown };

const LARGEST_SAFE = 9007199254740991;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A decimal as the host writes one: no sign, no leading zeros.
const NUMBER = '(?:0|[1-9][0-9]*)';
// A text in double quotes with " \ and control characters escaped.
const QUOTED = '"(?:[^"\\\\\\u0000-\\u001f]|\\\\(?:["\\\\ntr0abfv]|x[0-9a-f]{2}|u\\{[0-9a-f]+\\}))*"';

function payloadExpression(entry: ErrorEntry): string {
  switch (entry.message.payload) {
    case 'none':
      return '';
    case 'number':
      return NUMBER;
    case 'quoted':
      return QUOTED;
    case 'text':
      if (entry.payloadValues) return '(?:' + entry.payloadValues.map(escapeRegExp).join('|') + ')';
      return '[^]*';
  }
}

export function messageExpression(entry: ErrorEntry): RegExp {
  return new RegExp('^' + escapeRegExp(entry.message.before) + payloadExpression(entry) +
    escapeRegExp(entry.message.after) + '$');
}

export function findCommand(description: InterfaceDescription, name: string): CommandEntry | undefined {
  return description.commands.find((command) => command.name === name);
}

function describe(value: unknown): string {
  if (value === undefined) return 'undefined';
  return JSON.stringify(value);
}

// Every way `value` departs from `type`, each with the path where it does.
export function shapeProblems(type: AnswerType, value: unknown, path = 'answer'): string[] {
  switch (type.type) {
    case 'null':
      return value === null ? [] : [`${path} is ${describe(value)}, not null`];
    case 'boolean':
      return typeof value === 'boolean' ? [] : [`${path} is ${describe(value)}, not a boolean`];
    case 'integer': {
      if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > LARGEST_SAFE)
        return [`${path} is ${describe(value)}, not a non-negative safe integer`];
      if (type.values && !type.values.includes(value))
        return [`${path} is ${value}, not one of ${type.values.join(', ')}`];
      return [];
    }
    case 'string': {
      if (typeof value !== 'string') return [`${path} is ${describe(value)}, not a string`];
      if (type.values && !type.values.includes(value))
        return [`${path} is ${describe(value)}, not one of ${type.values.map((v) => JSON.stringify(v)).join(', ')}`];
      return [];
    }
    case 'nullable':
      return value === null ? [] : shapeProblems(type.of, value, path);
    case 'array':
      if (!Array.isArray(value)) return [`${path} is ${describe(value)}, not an array`];
      return value.flatMap((item, index) => shapeProblems(type.items, item, `${path}[${index}]`));
    case 'object': {
      if (value === null || typeof value !== 'object' || Array.isArray(value))
        return [`${path} is ${describe(value)}, not an object`];
      const keys = Object.keys(value);
      const wanted = type.members.map((member) => member.key);
      const problems: string[] = [];
      if (keys.join('\u0000') !== wanted.join('\u0000'))
        problems.push(`${path} has the members ${JSON.stringify(keys)}, not ${JSON.stringify(wanted)} in that order`);
      for (const member of type.members) {
        if (Object.prototype.hasOwnProperty.call(value, member.key))
          problems.push(...shapeProblems(member.value, (value as Record<string, unknown>)[member.key],
            `${path}.${member.key}`));
      }
      return problems;
    }
  }
}

// The forms a {mismatch} of the bridge can take for an argument of `argumentType`.
function mismatchExpression(description: InterfaceDescription, argumentType: string | undefined): string {
  const { mismatch } = description;
  const expectedTexts = argumentType === undefined ? Object.values(mismatch.expected)
    : [mismatch.expected[argumentType], ...(argumentType === 'bytes' ? [mismatch.expected.byte] : [])]
      .filter((text): text is string => typeof text === 'string');
  const expected = '(?:' + expectedTexts.map(escapeRegExp).join('|') + ')';
  const unexpected = '(?:' + Object.values(mismatch.unexpected).map((form) =>
    escapeRegExp(form)
      .replace(escapeRegExp('{value}'), '-?[0-9][0-9.eE+-]*')
      .replace(escapeRegExp('{json}'), '"[^]*?"(?:\\.\\.\\. \\([0-9]+ bytes\\))?')).join('|') + ')';
  const forms = [mismatch.invalidType, mismatch.invalidValue].map((form) =>
    escapeRegExp(form)
      .replace(escapeRegExp('{unexpected}'), unexpected)
      .replace(escapeRegExp('{expected}'), expected));
  return '(?:' + forms.join('|') + ')';
}

// A bridge rejection of a call of `command`: one of the bridge's forms, naming this command
// and one of its argument keys where the form names a key.
function bridgeProblems(description: InterfaceDescription, command: string, text: string): string[] {
  const entry = findCommand(description, command);
  for (const form of description.bridgeErrors) {
    const keys: string[] = [];
    let source = escapeRegExp(form.pattern);
    source = source.replace(escapeRegExp('{name}'), escapeRegExp(command))
      .replace(escapeRegExp('{command}'), escapeRegExp(command));
    if (source.includes(escapeRegExp('{key}'))) {
      source = source.replace(escapeRegExp('{key}'), '([A-Za-z]+)');
      keys.push('key');
    }
    const argumentTypes = entry ? entry.arguments : [];
    if (source.includes(escapeRegExp('{mismatch}')))
      source = source.replace(escapeRegExp('{mismatch}'), '([^]*)');
    // The reader's fault and what failed on the bridge's way are the host's words: any text.
    source = source.replace(escapeRegExp('{fault}'), '[^]+').replace(escapeRegExp('{text}'), '[^]+');
    const match = new RegExp('^' + source + '$').exec(text);
    if (!match) continue;
    if (!entry) {
      // Only the name's own forms fit a name the host does not have.
      return form.pattern.includes('{name}') ? [] : [`the bridge text ${JSON.stringify(text)} names a key of a command the host does not have`];
    }
    if (keys.length === 0) return [];
    const key = match[1];
    const argument = argumentTypes.find((a) => a.key === key);
    if (!argument) return [`the bridge text ${JSON.stringify(text)} names ${key}, which ${command} does not take`];
    if (form.condition === 'missing_key' && argument.optional)
      return [`the bridge text ${JSON.stringify(text)} says the optional ${key} is required`];
    if (match[2] !== undefined && !new RegExp('^' + mismatchExpression(description, argument.type) + '$').test(match[2]))
      return [`the mismatch ${JSON.stringify(match[2])} is none of the forms for a ${argument.type}`];
    return [];
  }
  return [`${JSON.stringify(text)} is none of the bridge's texts for ${command}`];
}

// Every way an outcome of `command` departs from the description.
export function interfaceProblems(description: InterfaceDescription, command: string, outcome: Outcome): string[] {
  const entry = findCommand(description, command);
  if (outcome.ok) {
    if (!entry) return [`${command} is no command of the host, yet it answered ${describe(outcome.value)}`];
    return shapeProblems(entry.answer, outcome.value);
  }
  switch (outcome.kind) {
    case 'thrown':
      return [`the client threw something that is no host error: ${outcome.message}`];
    case 'bridge':
      if (typeof outcome.raw !== 'string') return [`a bridge rejection that is no string: ${describe(outcome.raw)}`];
      if (outcome.message !== outcome.raw) return [`the client's message ${describe(outcome.message)} is not the bridge's text`];
      return bridgeProblems(description, command, outcome.raw);
    case 'text': {
      if (!entry) return [`${command} is no command of the host, yet it answered an error text`];
      if (entry.errorForm !== 'text') return [`${command} answers errors as ${entry.errorForm}, not as a text`];
      if (typeof outcome.raw !== 'string' || outcome.message !== outcome.raw)
        return [`a text error whose raw value ${describe(outcome.raw)} is not its message`];
      // The catch-all "{text}" form would take anything: the bridge's texts are not among it.
      if (bridgeProblems(description, command, outcome.raw).length === 0)
        return [`${describe(outcome.raw)} is a bridge text, yet the client took it for the command's own`];
      const fits = entry.errors.some((error) => messageExpression(error).test(outcome.message));
      return fits ? [] : [`${describe(outcome.message)} fits none of ${command}'s error texts`];
    }
    case 'command': {
      if (!entry) return [`${command} is no command of the host, yet it answered ${describe(outcome.raw)}`];
      if (entry.errorForm !== 'command_error') return [`${command} answers errors as ${entry.errorForm}, not as {code, message}`];
      const raw = outcome.raw;
      if (raw === null || typeof raw !== 'object' || Array.isArray(raw))
        return [`the error ${describe(raw)} is no object`];
      const problems: string[] = [];
      if (Object.keys(raw).join(',') !== 'code,message')
        problems.push(`the error has the members ${JSON.stringify(Object.keys(raw))}, not ["code","message"]`);
      const { code, message } = raw as { code?: unknown; message?: unknown };
      if (typeof code !== 'string' || typeof message !== 'string') return [...problems, `the error ${describe(raw)} lacks a string code or message`];
      if (outcome.code !== code || outcome.message !== message)
        problems.push(`the client's code and message (${describe(outcome.code)}, ${describe(outcome.message)}) are not the host's`);
      const error = entry.errors.find((e) => e.code === code);
      if (!error) return [...problems, `${JSON.stringify(code)} is not among ${command}'s codes`];
      if (!messageExpression(error).test(message))
        problems.push(`${JSON.stringify(message)} does not fit the pattern of ${code}: ${JSON.stringify(error.pattern)}`);
      return problems;
    }
  }
}
