// Simulated receipt printers, network and system, taking the host's steps in the host's order
// and answering with its answers; only the printer at the far end is make-believe.

import { commandError, answer, refuse, type Outcome } from "./errors.js";
import type { Description } from "./description.js";
import { isPrivatePrinterHost } from "./target.js";
import { renderTicket, type TicketLine } from "./receipt.js";
import { isUnicodeWhiteSpace, scalars } from "./text.js";

export const networkBehaviours = ["prints", "paper-out", "cover-open", "offline", "never-answers", "slow", "reset-mid-ticket", "lease-expired", "refuses"] as const;
export type NetworkBehaviour = (typeof networkBehaviours)[number];

export const systemBehaviours = ["prints", "paper-out", "offline", "paused", "stuck", "never-answers"] as const;
export type SystemBehaviour = (typeof systemBehaviours)[number];

export interface NetworkPrinterOptions {
    // For "slow": how late each answer comes, in milliseconds before scaling (below 3000, the
    // tightest of the host's limits it must meet).
    delayMs?: number;
    // For "reset-mid-ticket": how many bytes the printer reads before it resets the connection
    // (default: half of each ticket).
    resetAfter?: number;
    // For "reset-mid-ticket": how many bytes the printer's system takes in (and acknowledges)
    // ahead of the printer reading them. A plain send whose ticket fits is answered as written
    // although the reset threw the unread rest away: the host cannot tell it from a printer
    // that took the ticket whole and then reset. Default 8192: against a printer that resets
    // after 10 bytes, the host saw tickets up to 14,000 bytes answered as written; larger ones
    // were connection_reset in one run and written in another, as the reset came back before
    // or after the host's last write. Beyond the window the stand-in answers connection_reset,
    // the answer a page must be ready for.
    receiveWindow?: number;
}

// The printer's status query, and the two the host's confirmation sends (printer, then paper).
const statusQueryBytes = 3;
const confirmationBytes = 2 * statusQueryBytes;
export const defaultReceiveWindow = 8192;

export interface NetworkPrinter extends NetworkPrinterOptions {
    behaviour: NetworkBehaviour;
}

export interface PrintedTicket {
    id: number;
    via: "network" | "system";
    // "host:port", or the system printer's name.
    target: string;
    jobId: string | null;
    // The bytes that reached the printer (fewer than sent when the connection dropped).
    bytes: Uint8Array;
    // Whether paper came out.
    printed: boolean;
    // Why not, or what happened to it ("paper out", "cut off after 10 of 20 bytes").
    note: string;
    lines: TicketLine[];
    html: string;
    at: number;
}

// The host's time limits, in milliseconds.
export const limitsMs = { connect: 5000, write: 5000, firstReply: 3000, secondReply: 1000, systemWork: 15000 };

// The latest deadline the host accepts, and the last millisecond its clock can hold.
const latestDeadlineMs = 910692730085477n;
const clockRangeEndMs = 9223372036854n;

export interface PrintingEnvironment {
    description: Description;
    now: () => number; // wall-clock milliseconds since 1970, fractions allowed
    sleep: (ms: number) => Promise<void>; // the host's milliseconds, scaled
    platform: string;
    record: (ticket: Omit<PrintedTicket, "id" | "at" | "lines" | "html">) => void;
}

export function deadlinePassed(now: number, deadline: bigint, reachedCounts: boolean): boolean {
    if (deadline >= clockRangeEndMs) return false;
    const end = Number(deadline);
    return reachedCounts ? now >= end : now > end;
}

export class NetworkPrinters {
    readonly printers = new Map<string, NetworkPrinter>();

    constructor(private readonly env: PrintingEnvironment) {}

    set(target: string, behaviour: NetworkBehaviour, options: NetworkPrinterOptions = {}): void {
        if (!networkBehaviours.includes(behaviour)) throw new RangeError(`unknown printer behaviour ${String(behaviour)}`);
        if (options.delayMs !== undefined && !(options.delayMs >= 0 && options.delayMs < limitsMs.firstReply))
            throw new RangeError(`a slow printer's delay must be at least 0 and below ${limitsMs.firstReply} ms`);
        if (options.resetAfter !== undefined && !(Number.isInteger(options.resetAfter) && options.resetAfter >= 0))
            throw new RangeError("resetAfter must be a whole number of bytes");
        if (options.receiveWindow !== undefined && !(Number.isInteger(options.receiveWindow) && options.receiveWindow >= 0))
            throw new RangeError("receiveWindow must be a whole number of bytes");
        const printer: NetworkPrinter = { behaviour };
        if (options.delayMs !== undefined) printer.delayMs = options.delayMs;
        if (options.resetAfter !== undefined) printer.resetAfter = options.resetAfter;
        if (options.receiveWindow !== undefined) printer.receiveWindow = options.receiveWindow;
        this.printers.set(target, printer);
    }

    private error(command: string, code: string, payload?: string | number): Outcome<never> {
        return refuse(commandError(this.env.description, command, code, payload));
    }

    private checkTarget(command: string, host: string, port: number): Outcome<never> | undefined {
        if (!isPrivatePrinterHost(host)) return this.error(command, "host_not_private", host);
        if (!this.env.description.limits.printerPorts.includes(port)) return this.error(command, "port_not_allowed", port);
        return undefined;
    }

    // The printer at the address, or an absent one, which never answers a connect.
    private printerAt(host: string, port: number): NetworkPrinter {
        return this.printers.get(`${host}:${port}`) ?? { behaviour: "offline" };
    }

    async print(command: string, host: string, port: number, bytes: Uint8Array, jobId: string | null, deadline: bigint | undefined, confirm: boolean): Promise<Outcome<{ bytesWritten: number }>> {
        const limits = this.env.description.limits;
        if (bytes.length === 0) return this.error(command, "payload_empty");
        if (bytes.length > limits.ticketBytes) return this.error(command, "payload_too_large", bytes.length);
        const refused = this.checkTarget(command, host, port);
        if (refused) return refused;
        if (deadline !== undefined && deadline > latestDeadlineMs)
            return this.error(command, "io_error", `the print deadline ${deadline} is beyond the latest supported time (${latestDeadlineMs})`);
        const leaseRanOut = (): boolean => deadline !== undefined && deadlinePassed(this.env.now(), deadline, false);
        if (leaseRanOut()) return this.error(command, "lease_expired");

        const printer = this.printerAt(host, port);
        const target = `${host}:${port}`;
        const reason = (text: string): Outcome<never> => this.error(command, "print_unconfirmed", text);
        const record = (sent: Uint8Array, printed: boolean, note: string): void => this.env.record({ via: "network", target, jobId, bytes: sent, printed, note });
        const done = answer({ bytesWritten: bytes.length });

        switch (printer.behaviour) {
            case "offline":
                await this.env.sleep(limitsMs.connect);
                return this.error(command, "connect_timeout");
            case "refuses":
                return this.error(command, "connect_refused");
            case "lease-expired":
                // The approval runs out while the connection is being made: the printer sees
                // nothing. A job without a lease cannot run out and prints.
                if (deadline !== undefined) {
                    await this.env.sleep(50);
                    return this.error(command, "lease_expired");
                }
                break;
            default:
                break;
        }
        if (leaseRanOut()) return this.error(command, "lease_expired");

        switch (printer.behaviour) {
            case "prints":
            case "lease-expired":
                record(bytes, true, "");
                return done;
            case "slow":
                await this.env.sleep(printer.delayMs ?? 1000);
                record(bytes, true, "");
                return done;
            case "paper-out":
                // The bytes went out; the printer holds them without paper.
                record(bytes, false, "paper out");
                return confirm ? reason("paper out") : done;
            case "cover-open":
                record(bytes, false, "cover open");
                return confirm ? reason("printer offline") : done;
            case "never-answers":
                record(bytes, true, confirm ? "no status reply" : "");
                if (!confirm) return done;
                await this.env.sleep(limitsMs.firstReply);
                return reason("no reply");
            case "reset-mid-ticket":
                return this.resetMidTicket(printer, bytes, confirm, record, reason, done, command);
        }
    }

    // A printer that reads `resetAfter` bytes of the connection and then resets it, as the
    // virtual printer's --reset-after does. The host learns of it only through what it still
    // has to send or read when the reset comes:
    // - a plain send is written once the printer's system has acknowledged the ticket, which
    //   it does for everything that fits its receive window, read or not: only a ticket larger
    //   than the window meets the reset (connection_reset), and one shorter than resetAfter
    //   simply prints;
    // - a confirmed send needs its two status replies as well (the ticket and two 3-byte
    //   queries): one that ends within resetAfter prints and is confirmed; otherwise the reset
    //   takes a reply ("connection reset"), or the writing itself where the ticket did not fit
    //   the window ("write failed").
    private resetMidTicket(
        printer: NetworkPrinter,
        bytes: Uint8Array,
        confirm: boolean,
        record: (sent: Uint8Array, printed: boolean, note: string) => void,
        reason: (text: string) => Outcome<never>,
        done: Outcome<{ bytesWritten: number }>,
        command: string,
    ): Outcome<{ bytesWritten: number }> {
        const resetAfter = printer.resetAfter ?? Math.floor(bytes.length / 2);
        const window = printer.receiveWindow ?? defaultReceiveWindow;
        const printed = bytes.slice(0, Math.min(resetAfter, bytes.length));
        const whole = printed.length === bytes.length;
        const cutNote = `cut off after ${printed.length} of ${bytes.length} bytes`;
        if (!confirm) {
            if (whole) {
                record(bytes, true, bytes.length === resetAfter ? "the printer reset the connection after the whole ticket" : "");
                return done;
            }
            if (bytes.length <= window) {
                record(printed, printed.length > 0, `${cutNote}; the host was told the printer had it all`);
                return done;
            }
            record(printed, printed.length > 0, cutNote);
            return this.error(command, "connection_reset");
        }
        if (bytes.length + confirmationBytes <= resetAfter) {
            record(bytes, true, "");
            return done;
        }
        record(printed, printed.length > 0, whole ? "the connection was reset during the status replies" : cutNote);
        return reason(bytes.length + statusQueryBytes > window && !whole ? "write failed" : "connection reset");
    }

    async probe(host: string, port: number): Promise<Outcome<{ supported: boolean }>> {
        const command = "print_status_probe";
        const refused = this.checkTarget(command, host, port);
        if (refused) return refused;
        const printer = this.printerAt(host, port);
        switch (printer.behaviour) {
            case "offline":
                await this.env.sleep(limitsMs.connect);
                return this.error(command, "connect_timeout");
            case "refuses":
                return this.error(command, "connect_refused");
            case "never-answers":
                await this.env.sleep(limitsMs.firstReply);
                return answer({ supported: false });
            case "reset-mid-ticket":
                // The query is 3 bytes: a printer that reads them answers before it resets.
                // Without a given point it resets at half of what it gets, before the answer.
                return answer({ supported: printer.resetAfter !== undefined && printer.resetAfter >= statusQueryBytes });
            case "slow":
                await this.env.sleep(printer.delayMs ?? 1000);
                return answer({ supported: true });
            case "prints":
            case "paper-out":
            case "cover-open":
            case "lease-expired":
                return answer({ supported: true });
        }
    }
}

export interface SystemPrinter {
    name: string;
    behaviour: SystemBehaviour;
}

export function isValidPrinterName(name: string, maxChars: number): boolean {
    const chars = scalars(name);
    return (
        chars.length > 0 &&
        chars.length <= maxChars &&
        chars[0] !== 0x2d &&
        !isUnicodeWhiteSpace(chars[0]!) &&
        !isUnicodeWhiteSpace(chars[chars.length - 1]!) &&
        chars.every((c) => !(c <= 0x1f || (c >= 0x7f && c <= 0x9f)))
    );
}

export class SystemPrinters {
    readonly printers: SystemPrinter[] = [];
    // Why the system's spooler cannot be asked, while it cannot.
    unavailable: string | undefined;

    constructor(private readonly env: PrintingEnvironment) {}

    private get system(): string {
        return this.env.platform === "windows" ? "Windows" : "CUPS";
    }

    set(name: string, behaviour: SystemBehaviour): void {
        if (!systemBehaviours.includes(behaviour)) throw new RangeError(`unknown system printer behaviour ${String(behaviour)}`);
        const known = this.printers.find((printer) => printer.name === name);
        if (known) known.behaviour = behaviour;
        else this.printers.push({ name, behaviour });
    }

    remove(name: string): void {
        const index = this.printers.findIndex((printer) => printer.name === name);
        if (index >= 0) this.printers.splice(index, 1);
    }

    private error(command: string, code: string, payload?: string | number): Outcome<never> {
        return refuse(commandError(this.env.description, command, code, payload));
    }

    list(): Outcome<string[]> {
        if (this.unavailable !== undefined) return this.error("list_system_printers", "printer_unavailable", this.unavailable);
        return answer(this.printers.map((printer) => printer.name).filter((name) => name !== ""));
    }

    async print(name: string, bytes: Uint8Array, jobId: string | null, deadline: bigint): Promise<Outcome<{ bytesWritten: number }>> {
        const command = "print_system";
        const limits = this.env.description.limits;
        if (bytes.length === 0) return this.error(command, "payload_empty");
        if (bytes.length > limits.ticketBytes) return this.error(command, "payload_too_large", bytes.length);
        if (deadline > latestDeadlineMs)
            return this.error(command, "io_error", `the print deadline ${deadline} is beyond the latest supported time (${latestDeadlineMs})`);
        // The only lease check, and here the equal instant has already run out.
        if (deadlinePassed(this.env.now(), deadline, true)) return this.error(command, "lease_expired");
        if (!isValidPrinterName(name, limits.printerNameLength)) return this.error(command, "printer_name_invalid");
        const listed = this.list();
        if (!listed.ok) return this.error(command, "printer_unavailable", this.unavailable);
        const printer = this.printers.find((entry) => entry.name === name);
        if (!printer) return this.error(command, "printer_not_found", name);
        const record = (printed: boolean, note: string): void => this.env.record({ via: "system", target: name, jobId, bytes, printed, note });
        switch (printer.behaviour) {
            case "prints":
                record(true, "");
                return answer({ bytesWritten: bytes.length });
            case "paper-out":
                return this.error(command, "printer_unavailable", "paper out");
            case "offline":
                return this.error(command, "printer_unavailable", "printer offline (cover open or error)");
            case "paused":
                return this.error(command, "printer_unavailable", `printing is paused in ${this.system}`);
            case "stuck":
                return this.error(command, "printer_unavailable", `the ticket did not leave the ${this.system} print queue`);
            case "never-answers":
                await this.env.sleep(limitsMs.systemWork);
                return this.error(command, "write_timeout");
        }
    }
}

export { renderTicket };
