// The numbered series, with the host's key rule and limits, kept in the page's storage under a
// key of the stand-in's own so that they survive a reload as the host's file does.

import { commandError, answer, refuse, type Outcome } from "./errors.js";
import type { Description } from "./description.js";

export const countersStorageKey = "corvanta.stand-in.counters";

export interface KeyValueStore {
    getItem(key: string): string | null;
    setItem(key: string, value: string): void;
    removeItem(key: string): void;
}

// A fault the next counter calls meet, as a broken disk or file would give them.
export type CounterFault = { code: "counter_corrupt"; detail: string } | { code: "io_error"; detail: string };

export function isValidSeriesKey(key: string): boolean {
    return /^[A-Za-z0-9][A-Za-z0-9:._\/-]{0,95}$/.test(key);
}

export class Counters {
    fault: CounterFault | undefined;

    constructor(
        private readonly description: Description,
        private readonly storage: KeyValueStore,
    ) {}

    private error(command: string, code: string, detail?: string): Outcome<never> {
        return refuse(commandError(this.description, command, code, detail));
    }

    private load(command: string): Outcome<Map<string, number>> {
        if (this.fault) return this.error(command, this.fault.code, this.fault.detail);
        const text = this.storage.getItem(countersStorageKey);
        const counters = new Map<string, number>();
        if (text === null) return answer(counters);
        try {
            const document: unknown = JSON.parse(text);
            if (typeof document !== "object" || document === null || Array.isArray(document)) throw new Error("not an object");
            for (const [key, value] of Object.entries(document as Record<string, unknown>)) {
                if (!Number.isSafeInteger(value) || (value as number) < 0) throw new Error(`the value of ${key} is not a counter`);
                counters.set(key, value as number);
            }
        } catch (error) {
            return this.error(command, "counter_corrupt", `${countersStorageKey} in the page's storage: ${(error as Error).message}`);
        }
        return answer(counters);
    }

    private store(command: string, counters: Map<string, number>): Outcome<void> {
        const sorted = [...counters.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
        try {
            this.storage.setItem(countersStorageKey, JSON.stringify(Object.fromEntries(sorted)));
        } catch (error) {
            return this.error(command, "io_error", String((error as Error).message ?? error));
        }
        return answer(undefined);
    }

    next(key: string): Outcome<number> {
        if (!isValidSeriesKey(key)) return this.error("counter_next", "invalid_key");
        const loaded = this.load("counter_next");
        if (!loaded.ok) return loaded;
        const value = loaded.value.get(key) ?? 0;
        if (value >= this.description.limits.largestSafeNumber) return this.error("counter_next", "counter_overflow");
        loaded.value.set(key, value + 1);
        const stored = this.store("counter_next", loaded.value);
        return stored.ok ? answer(value + 1) : stored;
    }

    peek(key: string): Outcome<number> {
        if (!isValidSeriesKey(key)) return this.error("counter_peek", "invalid_key");
        const loaded = this.load("counter_peek");
        if (!loaded.ok) return loaded;
        return answer(loaded.value.get(key) ?? 0);
    }

    raiseFloor(key: string, floor: bigint): Outcome<number> {
        if (!isValidSeriesKey(key)) return this.error("counter_raise_floor", "invalid_key");
        if (floor > BigInt(this.description.limits.largestSafeNumber)) return this.error("counter_raise_floor", "counter_overflow");
        const loaded = this.load("counter_raise_floor");
        if (!loaded.ok) return loaded;
        const current = loaded.value.get(key) ?? 0;
        const wanted = Number(floor);
        // Only a raise writes.
        if (current >= wanted) return answer(current);
        loaded.value.set(key, wanted);
        const stored = this.store("counter_raise_floor", loaded.value);
        return stored.ok ? answer(wanted) : stored;
    }
}
