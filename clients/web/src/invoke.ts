// The page bridge, invoke and HostError: everything of the client that is not generated. The
// per-command functions (generated/commands.ts) are built on `invoke` from here, so this module
// imports only the generated description and types, never the functions.

import {
  hostInterface,
  type CommandAnswer,
  type CommandArgs,
  type CommandErrorCode,
  type CommandName,
  type CommandWithRequiredArgs,
} from './generated/interface.js';

/** The arguments `invoke` takes after the name: required where the command has a required key. */
export type InvokeArgs<N extends CommandName> = N extends CommandWithRequiredArgs
  ? [args: CommandArgs<N>]
  : [args?: CommandArgs<N>];

/** What the host puts on the page. */
interface PageBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  standIn?: unknown;
}

function pageBridge(): PageBridge | undefined {
  const candidate = (globalThis as { __CORVANTA__?: unknown }).__CORVANTA__;
  if (candidate === null || (typeof candidate !== 'object' && typeof candidate !== 'function'))
    return undefined;
  const invoke = (candidate as { invoke?: unknown }).invoke;
  return typeof invoke === 'function' ? (candidate as PageBridge) : undefined;
}

/** True when the page runs inside the host (not in a browser, nor under the stand-in). */
export function isInsideHost(): boolean {
  const bridge = pageBridge();
  return bridge !== undefined && bridge.standIn !== true;
}

/** True when the browser stand-in has put itself in the host's place on this page. */
export function isStandIn(): boolean {
  return pageBridge()?.standIn === true;
}

/** A byte argument as the bridge reads it: a plain array of numbers. */
export function toByteArray(bytes: Uint8Array | readonly number[]): number[] {
  return Array.from(bytes);
}

/**
 * Who answered a failed call: the command's service with a code (`command`), the command with
 * a plain text of its own (`text`), or the host's bridge instead of the command (`bridge`).
 */
export type HostErrorKind = 'command' | 'text' | 'bridge';

function patternExpression(pattern: string): RegExp {
  const parts = pattern.split(/\{[A-Za-z]+\}/);
  const escaped = parts.map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${escaped.join('[\\s\\S]*')}$`);
}

const bridgePatterns: readonly RegExp[] = hostInterface.bridgeErrors.map((error) =>
  patternExpression(error.pattern),
);

function errorForm(command: string): string | undefined {
  return hostInterface.commands.find((entry) => entry.name === command)?.errorForm;
}

function isCommandErrorObject(raw: unknown): raw is { code: string; message: string } {
  return (
    typeof raw === 'object' &&
    raw !== null &&
    typeof (raw as { code?: unknown }).code === 'string' &&
    typeof (raw as { message?: unknown }).message === 'string'
  );
}

/**
 * Why a call to the host failed. `kind` says who answered:
 * - `command`: the command's service, with a {code, message}; `code` is one of its codes.
 * - `text`: the command itself, with a plain text, where its error form is text:
 *   set_window_theme's rule or the system's words for a failed write, and the words of an
 *   unexpected failure of app_info or shell_ready.
 * - `bridge`: the host's bridge or page API, not the command. Mostly a refusal before the
 *   command ran (a name not allowed or not found, a missing key, an argument of the wrong type
 *   or range, an arguments text the host cannot read, a byte buffer, a malformed call, or
 *   arguments the page API cannot turn into JSON); but also the bridge's own failure on the
 *   way to the command ("the host could not handle command ...": whether the call took effect
 *   is not known), and no host at all. REFERENCE.md lists the bridge's texts.
 * `message` is the host's text unchanged; `raw` exactly what the host rejected with.
 */
export class HostError<N extends CommandName = CommandName> extends Error {
  readonly command: N;
  readonly kind: HostErrorKind;
  readonly code: CommandErrorCode<N> | undefined;
  readonly raw: unknown;

  constructor(command: N, raw: unknown, kind?: HostErrorKind, message?: string) {
    const classified = kind === undefined ? HostError.classify(command, raw) : { kind, message };
    super(message ?? classified.message ?? String(raw));
    this.name = 'HostError';
    this.command = command;
    this.kind = classified.kind;
    this.code =
      classified.kind === 'command' && isCommandErrorObject(raw)
        ? (raw.code as CommandErrorCode<N>)
        : undefined;
    this.raw = raw;
  }

  private static classify(command: string, raw: unknown): { kind: HostErrorKind; message: string } {
    if (isCommandErrorObject(raw)) return { kind: 'command', message: raw.message };
    if (typeof raw === 'string') {
      // The bridge's own words come first: a command failing with text can be refused by the
      // bridge too (a missing key, an unreadable text), and then the words are the bridge's.
      // A text command's own row is "{text}", which would take any of them.
      if (bridgePatterns.some((pattern) => pattern.test(raw))) return { kind: 'bridge', message: raw };
      if (errorForm(command) === 'text') return { kind: 'text', message: raw };
      // A plain text from a command that answers codes: the page API's own rejection.
      return { kind: 'bridge', message: raw };
    }
    if (raw instanceof Error) return { kind: 'bridge', message: raw.message };
    return { kind: 'bridge', message: String(raw) };
  }
}

/** Whether `error` is a HostError, and when `command` is given, one from that command. */
export function isHostError<N extends CommandName>(error: unknown, command: N): error is HostError<N>;
export function isHostError(error: unknown): error is HostError;
export function isHostError(error: unknown, command?: CommandName): boolean {
  return error instanceof HostError && (command === undefined || error.command === command);
}

const MISSING_BRIDGE =
  'the Corvanta host is not available: window.__CORVANTA__ is missing, so this page is not ' +
  'running inside the host (install the stand-in to run it in a browser)';

function bridgeArguments(name: string, args: unknown): unknown {
  if (args === undefined || args === null) return {};
  // Anything but an object goes as it is: the host reads it as arguments without members (an
  // array spread into an object would arrive as a map of indices instead).
  if (typeof args !== 'object' || Array.isArray(args) || ArrayBuffer.isView(args) || args instanceof ArrayBuffer)
    return args;
  const command = hostInterface.commands.find((entry) => entry.name === name);
  if (command === undefined) return args;
  const converted: Record<string, unknown> = { ...(args as Record<string, unknown>) };
  for (const argument of command.arguments) {
    if (argument.type !== 'bytes') continue;
    const value = converted[argument.key];
    // JSON would make a Uint8Array a map of indices, which the host refuses.
    if (value instanceof Uint8Array || Array.isArray(value))
      converted[argument.key] = toByteArray(value as Uint8Array | readonly number[]);
  }
  return converted;
}

/** Calls a command of the host. Rejects with a HostError only. */
export function invoke<N extends CommandName>(
  name: N,
  ...args: InvokeArgs<N>
): Promise<CommandAnswer<N>> {
  const bridge = pageBridge();
  if (bridge === undefined)
    return Promise.reject(new HostError(name, undefined, 'bridge', MISSING_BRIDGE));
  let pending: Promise<unknown>;
  try {
    pending = Promise.resolve(bridge.invoke(name, bridgeArguments(name, args[0])));
  } catch (raw) {
    return Promise.reject(new HostError(name, raw));
  }
  return pending.then(
    (answer) => answer as CommandAnswer<N>,
    (raw: unknown) => {
      throw new HostError(name, raw);
    },
  );
}
