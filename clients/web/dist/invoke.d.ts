import { type CommandAnswer, type CommandArgs, type CommandErrorCode, type CommandName, type CommandWithRequiredArgs } from './generated/interface.js';
/** The arguments `invoke` takes after the name: required where the command has a required key. */
export type InvokeArgs<N extends CommandName> = N extends CommandWithRequiredArgs ? [args: CommandArgs<N>] : [args?: CommandArgs<N>];
/** True when the page runs inside the host (not in a browser, nor under the stand-in). */
export declare function isInsideHost(): boolean;
/** True when the browser stand-in has put itself in the host's place on this page. */
export declare function isStandIn(): boolean;
/** A byte argument as the bridge reads it: a plain array of numbers. */
export declare function toByteArray(bytes: Uint8Array | readonly number[]): number[];
/**
 * Who answered a failed call: the command's service with a code (`command`), the command with
 * a plain text of its own (`text`), or the host's bridge instead of the command (`bridge`).
 */
export type HostErrorKind = 'command' | 'text' | 'bridge';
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
export declare class HostError<N extends CommandName = CommandName> extends Error {
    readonly command: N;
    readonly kind: HostErrorKind;
    readonly code: CommandErrorCode<N> | undefined;
    readonly raw: unknown;
    constructor(command: N, raw: unknown, kind?: HostErrorKind, message?: string);
    private static classify;
}
/** Whether `error` is a HostError, and when `command` is given, one from that command. */
export declare function isHostError<N extends CommandName>(error: unknown, command: N): error is HostError<N>;
export declare function isHostError(error: unknown): error is HostError;
/** Calls a command of the host. Rejects with a HostError only. */
export declare function invoke<N extends CommandName>(name: N, ...args: InvokeArgs<N>): Promise<CommandAnswer<N>>;
