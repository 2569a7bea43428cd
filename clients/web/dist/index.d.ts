import { type CommandAnswer, type CommandArgs, type CommandErrorCode, type CommandName, type CommandWithRequiredArgs } from './generated/interface.js';
export * from './generated/interface.js';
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
export declare function appInfo(...args: InvokeArgs<'app_info'>): Promise<CommandAnswer<'app_info'>>;
export declare function printRaw(args: CommandArgs<'print_raw'>): Promise<CommandAnswer<'print_raw'>>;
export declare function printRawV2(args: CommandArgs<'print_raw_v2'>): Promise<CommandAnswer<'print_raw_v2'>>;
export declare function printStatusProbe(args: CommandArgs<'print_status_probe'>): Promise<CommandAnswer<'print_status_probe'>>;
export declare function listSystemPrinters(...args: InvokeArgs<'list_system_printers'>): Promise<CommandAnswer<'list_system_printers'>>;
export declare function printSystem(args: CommandArgs<'print_system'>): Promise<CommandAnswer<'print_system'>>;
export declare function saveTextFile(args: CommandArgs<'save_text_file'>): Promise<CommandAnswer<'save_text_file'>>;
export declare function setWindowTheme(args: CommandArgs<'set_window_theme'>): Promise<CommandAnswer<'set_window_theme'>>;
export declare function terminalSecretGet(args: CommandArgs<'terminal_secret_get'>): Promise<CommandAnswer<'terminal_secret_get'>>;
export declare function terminalSecretSet(args: CommandArgs<'terminal_secret_set'>): Promise<CommandAnswer<'terminal_secret_set'>>;
export declare function terminalSecretClear(args: CommandArgs<'terminal_secret_clear'>): Promise<CommandAnswer<'terminal_secret_clear'>>;
export declare function counterNext(args: CommandArgs<'counter_next'>): Promise<CommandAnswer<'counter_next'>>;
export declare function counterPeek(args: CommandArgs<'counter_peek'>): Promise<CommandAnswer<'counter_peek'>>;
export declare function counterRaiseFloor(args: CommandArgs<'counter_raise_floor'>): Promise<CommandAnswer<'counter_raise_floor'>>;
export declare function shellReady(...args: InvokeArgs<'shell_ready'>): Promise<CommandAnswer<'shell_ready'>>;
