// The numbered series, with the host's key rule and limits, kept in the page's storage under a
// key of the stand-in's own so that they survive a reload as the host's file does.
import { commandError, answer, refuse } from "./errors.js";
export const countersStorageKey = "corvanta.stand-in.counters";
export function isValidSeriesKey(key) {
    return /^[A-Za-z0-9][A-Za-z0-9:._\/-]{0,95}$/.test(key);
}
export class Counters {
    description;
    storage;
    fault;
    constructor(description, storage) {
        this.description = description;
        this.storage = storage;
    }
    error(command, code, detail) {
        return refuse(commandError(this.description, command, code, detail));
    }
    load(command) {
        if (this.fault)
            return this.error(command, this.fault.code, this.fault.detail);
        const text = this.storage.getItem(countersStorageKey);
        const counters = new Map();
        if (text === null)
            return answer(counters);
        try {
            const document = JSON.parse(text);
            if (typeof document !== "object" || document === null || Array.isArray(document))
                throw new Error("not an object");
            for (const [key, value] of Object.entries(document)) {
                if (!Number.isSafeInteger(value) || value < 0)
                    throw new Error(`the value of ${key} is not a counter`);
                counters.set(key, value);
            }
        }
        catch (error) {
            return this.error(command, "counter_corrupt", `${countersStorageKey} in the page's storage: ${error.message}`);
        }
        return answer(counters);
    }
    store(command, counters) {
        const sorted = [...counters.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
        try {
            this.storage.setItem(countersStorageKey, JSON.stringify(Object.fromEntries(sorted)));
        }
        catch (error) {
            return this.error(command, "io_error", String(error.message ?? error));
        }
        return answer(undefined);
    }
    next(key) {
        if (!isValidSeriesKey(key))
            return this.error("counter_next", "invalid_key");
        const loaded = this.load("counter_next");
        if (!loaded.ok)
            return loaded;
        const value = loaded.value.get(key) ?? 0;
        if (value >= this.description.limits.largestSafeNumber)
            return this.error("counter_next", "counter_overflow");
        loaded.value.set(key, value + 1);
        const stored = this.store("counter_next", loaded.value);
        return stored.ok ? answer(value + 1) : stored;
    }
    peek(key) {
        if (!isValidSeriesKey(key))
            return this.error("counter_peek", "invalid_key");
        const loaded = this.load("counter_peek");
        if (!loaded.ok)
            return loaded;
        return answer(loaded.value.get(key) ?? 0);
    }
    raiseFloor(key, floor) {
        if (!isValidSeriesKey(key))
            return this.error("counter_raise_floor", "invalid_key");
        if (floor > BigInt(this.description.limits.largestSafeNumber))
            return this.error("counter_raise_floor", "counter_overflow");
        const loaded = this.load("counter_raise_floor");
        if (!loaded.ok)
            return loaded;
        const current = loaded.value.get(key) ?? 0;
        const wanted = Number(floor);
        // Only a raise writes.
        if (current >= wanted)
            return answer(current);
        loaded.value.set(key, wanted);
        const stored = this.store("counter_raise_floor", loaded.value);
        return stored.ok ? answer(wanted) : stored;
    }
}
