import { type Outcome } from "./errors.js";
import type { Description } from "./description.js";
export declare const countersStorageKey = "corvanta.stand-in.counters";
export interface KeyValueStore {
    getItem(key: string): string | null;
    setItem(key: string, value: string): void;
    removeItem(key: string): void;
}
export type CounterFault = {
    code: "counter_corrupt";
    detail: string;
} | {
    code: "io_error";
    detail: string;
};
export declare function isValidSeriesKey(key: string): boolean;
export declare class Counters {
    private readonly description;
    private readonly storage;
    fault: CounterFault | undefined;
    constructor(description: Description, storage: KeyValueStore);
    private error;
    private load;
    private store;
    next(key: string): Outcome<number>;
    peek(key: string): Outcome<number>;
    raiseFloor(key: string, floor: bigint): Outcome<number>;
}
