import { type CommandAnswer, type CommandArgs, type CommandErrorCode, type CommandName, type CommandWithRequiredArgs } from './generated/interface.js';
/** The arguments `invoke` takes after the name: required where the command has a required key. */
export type InvokeArgs<N extends CommandName> = N extends CommandWithRequiredArgs ? [args: CommandArgs<N>] : [args?: CommandArgs<N>];
/** True when the page runs inside the host (not in a browser, nor under the stand-in). */
export declare function isInsideHost(): boolean;
/** True when the browser stand-in has put itself in the host's place on this page. */
export declare function isStandIn(): boolean;
/** A byte argument as the bridge reads it: a plain array of numbers. */
export declare function toByteArray(bytes: Uint8Array | readonly number[]): number[];
/** Who answered a failed call: a device service, set_window_theme's text, or the bridge. */
export type HostErrorKind = 'command' | 'text' | 'bridge';
/**
 * Why a call to the host failed. `kind` says who answered: `command` (a device service's
 * {code, message}; `code` is one of the command's codes), `text` (set_window_theme's plain
 * text), or `bridge` (the host refused the call before the command ran, or there is no host).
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
