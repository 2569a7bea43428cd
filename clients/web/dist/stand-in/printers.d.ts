import { type Outcome } from "./errors.js";
import type { Description } from "./description.js";
import { renderTicket, type TicketLine } from "./receipt.js";
export declare const networkBehaviours: readonly ["prints", "paper-out", "cover-open", "offline", "never-answers", "slow", "reset-mid-ticket", "lease-expired", "refuses"];
export type NetworkBehaviour = (typeof networkBehaviours)[number];
export declare const systemBehaviours: readonly ["prints", "paper-out", "offline", "paused", "stuck", "never-answers"];
export type SystemBehaviour = (typeof systemBehaviours)[number];
export interface NetworkPrinterOptions {
    delayMs?: number;
    resetAfter?: number;
    receiveWindow?: number;
}
export declare const defaultReceiveWindow = 8192;
export interface NetworkPrinter extends NetworkPrinterOptions {
    behaviour: NetworkBehaviour;
}
export interface PrintedTicket {
    id: number;
    via: "network" | "system";
    target: string;
    jobId: string | null;
    bytes: Uint8Array;
    printed: boolean;
    note: string;
    lines: TicketLine[];
    html: string;
    at: number;
}
export declare const limitsMs: {
    connect: number;
    write: number;
    firstReply: number;
    secondReply: number;
    systemWork: number;
};
export interface PrintingEnvironment {
    description: Description;
    now: () => number;
    sleep: (ms: number) => Promise<void>;
    platform: string;
    record: (ticket: Omit<PrintedTicket, "id" | "at" | "lines" | "html">) => void;
}
export declare function deadlinePassed(now: number, deadline: bigint, reachedCounts: boolean): boolean;
export declare class NetworkPrinters {
    private readonly env;
    readonly printers: Map<string, NetworkPrinter>;
    constructor(env: PrintingEnvironment);
    set(target: string, behaviour: NetworkBehaviour, options?: NetworkPrinterOptions): void;
    private error;
    private checkTarget;
    private printerAt;
    print(command: string, host: string, port: number, bytes: Uint8Array, jobId: string | null, deadline: bigint | undefined, confirm: boolean): Promise<Outcome<{
        bytesWritten: number;
    }>>;
    private resetMidTicket;
    probe(host: string, port: number): Promise<Outcome<{
        supported: boolean;
    }>>;
}
export interface SystemPrinter {
    name: string;
    behaviour: SystemBehaviour;
}
export declare function isValidPrinterName(name: string, maxChars: number): boolean;
export declare class SystemPrinters {
    private readonly env;
    readonly printers: SystemPrinter[];
    unavailable: string | undefined;
    constructor(env: PrintingEnvironment);
    private get system();
    set(name: string, behaviour: SystemBehaviour): void;
    remove(name: string): void;
    private error;
    list(): Outcome<string[]>;
    print(name: string, bytes: Uint8Array, jobId: string | null, deadline: bigint): Promise<Outcome<{
        bytesWritten: number;
    }>>;
}
export { renderTicket };
