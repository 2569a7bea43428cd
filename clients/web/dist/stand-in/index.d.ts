import { type CounterFault, type KeyValueStore } from "./counters.js";
import { networkBehaviours, systemBehaviours, type NetworkBehaviour, type NetworkPrinterOptions, type PrintedTicket, type SystemBehaviour } from "./printers.js";
import { renderTicket } from "./receipt.js";
export { renderTicket, networkBehaviours, systemBehaviours };
export type { NetworkBehaviour, SystemBehaviour, NetworkPrinterOptions, PrintedTicket, CounterFault, KeyValueStore };
export type { TicketLine, Span, RenderedTicket } from "./receipt.js";
export declare const themeStorageKey = "corvanta.stand-in.theme";
export interface StandInOptions {
    version?: string;
    platform?: "linux" | "windows";
    printers?: Record<string, NetworkBehaviour | ({
        behaviour: NetworkBehaviour;
    } & NetworkPrinterOptions)>;
    systemPrinters?: (string | {
        name: string;
        behaviour: SystemBehaviour;
    })[];
    downloadsPath?: string;
    timeScale?: number;
    panel?: boolean;
    storage?: KeyValueStore;
    now?: () => number;
    download?: (name: string, contents: string) => void;
}
export type ServiceFault = {
    service: "counters";
    fault: CounterFault;
} | {
    service: "secrets";
    detail: string;
} | {
    service: "exports";
    detail: string;
} | {
    service: "system-printers";
    detail: string;
};
export type FaultService = ServiceFault["service"];
export interface StandInController {
    invoke(command: string, args?: unknown): Promise<unknown>;
    setPrinter(target: string, behaviour: NetworkBehaviour, options?: NetworkPrinterOptions): void;
    removePrinter(target: string): void;
    setSystemPrinter(name: string, behaviour: SystemBehaviour): void;
    removeSystemPrinter(name: string): void;
    injectFault(service: "counters", fault: CounterFault): void;
    injectFault(service: "secrets" | "exports" | "system-printers", detail: string): void;
    clearFault(service: FaultService): void;
    clearFaults(): void;
    readonly faults: readonly ServiceFault[];
    readonly printers: ReadonlyMap<string, {
        behaviour: NetworkBehaviour;
    } & NetworkPrinterOptions>;
    readonly systemPrinters: readonly {
        name: string;
        behaviour: SystemBehaviour;
    }[];
    readonly tickets: readonly PrintedTicket[];
    clearTickets(): void;
    reset(): void;
    uninstall(): void;
    onChange(listener: () => void): () => void;
}
export declare function installStandIn(options?: StandInOptions): StandInController;
