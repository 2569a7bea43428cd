// The page bridge, invoke and HostError: everything of the client that is not generated. The
// per-command functions (generated/commands.ts) are built on `invoke` from here, so this module
// imports only the generated description and types, never the functions.
import { hostInterface, } from './generated/interface.js';
function pageBridge() {
    const candidate = globalThis.__CORVANTA__;
    if (candidate === null || (typeof candidate !== 'object' && typeof candidate !== 'function'))
        return undefined;
    const invoke = candidate.invoke;
    return typeof invoke === 'function' ? candidate : undefined;
}
/** True when the page runs inside the host (not in a browser, nor under the stand-in). */
export function isInsideHost() {
    const bridge = pageBridge();
    return bridge !== undefined && bridge.standIn !== true;
}
/** True when the browser stand-in has put itself in the host's place on this page. */
export function isStandIn() {
    return pageBridge()?.standIn === true;
}
/** A byte argument as the bridge reads it: a plain array of numbers. */
export function toByteArray(bytes) {
    return Array.from(bytes);
}
function patternExpression(pattern) {
    const parts = pattern.split(/\{[A-Za-z]+\}/);
    const escaped = parts.map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    return new RegExp(`^${escaped.join('[\\s\\S]*')}$`);
}
const bridgePatterns = hostInterface.bridgeErrors.map((error) => patternExpression(error.pattern));
function errorForm(command) {
    return hostInterface.commands.find((entry) => entry.name === command)?.errorForm;
}
function isCommandErrorObject(raw) {
    return (typeof raw === 'object' &&
        raw !== null &&
        typeof raw.code === 'string' &&
        typeof raw.message === 'string');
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
export class HostError extends Error {
    command;
    kind;
    code;
    raw;
    constructor(command, raw, kind, message) {
        const classified = kind === undefined ? HostError.classify(command, raw) : { kind, message };
        super(message ?? classified.message ?? String(raw));
        this.name = 'HostError';
        this.command = command;
        this.kind = classified.kind;
        this.code =
            classified.kind === 'command' && isCommandErrorObject(raw)
                ? raw.code
                : undefined;
        this.raw = raw;
    }
    static classify(command, raw) {
        if (isCommandErrorObject(raw))
            return { kind: 'command', message: raw.message };
        if (typeof raw === 'string') {
            // The bridge's own words come first: a command failing with text can be refused by the
            // bridge too (a missing key, an unreadable text), and then the words are the bridge's.
            // A text command's own row is "{text}", which would take any of them.
            if (bridgePatterns.some((pattern) => pattern.test(raw)))
                return { kind: 'bridge', message: raw };
            if (errorForm(command) === 'text')
                return { kind: 'text', message: raw };
            // A plain text from a command that answers codes: the page API's own rejection.
            return { kind: 'bridge', message: raw };
        }
        if (raw instanceof Error)
            return { kind: 'bridge', message: raw.message };
        return { kind: 'bridge', message: String(raw) };
    }
}
export function isHostError(error, command) {
    return error instanceof HostError && (command === undefined || error.command === command);
}
const MISSING_BRIDGE = 'the Corvanta host is not available: window.__CORVANTA__ is missing, so this page is not ' +
    'running inside the host (install the stand-in to run it in a browser)';
function bridgeArguments(name, args) {
    if (args === undefined || args === null)
        return {};
    // Anything but an object goes as it is: the host reads it as arguments without members (an
    // array spread into an object would arrive as a map of indices instead).
    if (typeof args !== 'object' || Array.isArray(args) || ArrayBuffer.isView(args) || args instanceof ArrayBuffer)
        return args;
    const command = hostInterface.commands.find((entry) => entry.name === name);
    if (command === undefined)
        return args;
    const converted = { ...args };
    for (const argument of command.arguments) {
        if (argument.type !== 'bytes')
            continue;
        const value = converted[argument.key];
        // JSON would make a Uint8Array a map of indices, which the host refuses.
        if (value instanceof Uint8Array || Array.isArray(value))
            converted[argument.key] = toByteArray(value);
    }
    return converted;
}
/** Calls a command of the host. Rejects with a HostError only. */
export function invoke(name, ...args) {
    const bridge = pageBridge();
    if (bridge === undefined)
        return Promise.reject(new HostError(name, undefined, 'bridge', MISSING_BRIDGE));
    let pending;
    try {
        pending = Promise.resolve(bridge.invoke(name, bridgeArguments(name, args[0])));
    }
    catch (raw) {
        return Promise.reject(new HostError(name, raw));
    }
    return pending.then((answer) => answer, (raw) => {
        throw new HostError(name, raw);
    });
}
