import { afterEach, describe, expect, it } from "vitest";
import { installStandIn, type KeyValueStore, type StandInController, type StandInOptions } from "../src/stand-in/index.js";
import { hostInterface } from "../src/generated/interface.js";
import type { Description } from "../src/stand-in/description.js";
import { Secrets } from "../src/stand-in/secrets.js";

let standIn: StandInController | undefined;
afterEach(() => {
    standIn?.uninstall();
    standIn = undefined;
});

function memory(): KeyValueStore & { values: Map<string, string>; writes: number } {
    const values = new Map<string, string>();
    const store = {
        values,
        writes: 0,
        getItem: (key: string) => values.get(key) ?? null,
        setItem: (key: string, value: string) => {
            store.writes++;
            values.set(key, value);
        },
        removeItem: (key: string) => void values.delete(key),
    };
    return store;
}

function install(options: StandInOptions = {}): StandInController {
    standIn?.uninstall();
    standIn = installStandIn({ panel: false, timeScale: 0.001, ...options });
    return standIn;
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
    try {
        await promise;
    } catch (error) {
        return error;
    }
    throw new Error("the call was answered");
}

const invalidKey = { code: "invalid_key", message: "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit" };
const overflow = { code: "counter_overflow", message: "the counter would pass the largest safe number" };

describe("counters", () => {
    it("apply the host's key rule", async () => {
        const s = install({ storage: memory() });
        for (const key of ["a", "A9:._/-", "x".repeat(96)]) expect(await s.invoke("counter_next", { seriesKey: key }), key).toBe(1);
        for (const key of ["", "-a", ".a", "x".repeat(97), "a b", "é", "a\n"]) expect(await rejection(s.invoke("counter_next", { seriesKey: key })), key).toEqual(invalidKey);
    });

    it("issue, peek and raise floors as the host does, and survive a reinstall", async () => {
        const storage = memory();
        let s = install({ storage });
        expect(await s.invoke("counter_peek", { seriesKey: "till/1" })).toBe(0);
        expect(await s.invoke("counter_next", { seriesKey: "till/1" })).toBe(1);
        expect(await s.invoke("counter_next", { seriesKey: "till/1" })).toBe(2);
        const before = storage.writes;
        expect(await s.invoke("counter_raise_floor", { seriesKey: "till/1", floor: 1 })).toBe(2);
        expect(await s.invoke("counter_raise_floor", { seriesKey: "till/1", floor: 2 })).toBe(2);
        expect(await s.invoke("counter_raise_floor", { seriesKey: "till/1", floor: 0 })).toBe(2);
        expect(storage.writes).toBe(before); // no raise, no write
        expect(await s.invoke("counter_raise_floor", { seriesKey: "till/1", floor: 40 })).toBe(40);
        expect(storage.writes).toBe(before + 1);
        s = install({ storage });
        expect(await s.invoke("counter_next", { seriesKey: "till/1" })).toBe(41);
        expect(await s.invoke("counter_peek", { seriesKey: "other" })).toBe(0);
    });

    it("refuse to pass the largest safe number, the key checked first", async () => {
        const s = install({ storage: memory() });
        const safe = Number.MAX_SAFE_INTEGER;
        expect(await rejection(s.invoke("counter_raise_floor", { seriesKey: "a", floor: safe + 1 }))).toEqual(overflow);
        expect(await rejection(s.invoke("counter_raise_floor", { seriesKey: "-", floor: safe + 1 }))).toEqual(invalidKey);
        expect(await s.invoke("counter_raise_floor", { seriesKey: "a", floor: safe })).toBe(safe);
        expect(await rejection(s.invoke("counter_next", { seriesKey: "a" }))).toEqual(overflow);
        expect(await s.invoke("counter_peek", { seriesKey: "a" })).toBe(safe);
    });

    it("answer injected faults and a corrupt store", async () => {
        const storage = memory();
        const s = install({ storage });
        s.injectFault("counters", { code: "io_error", detail: "disk full" });
        expect(await rejection(s.invoke("counter_next", { seriesKey: "a" }))).toEqual({ code: "io_error", message: "counter storage error: disk full" });
        s.injectFault("counters", { code: "counter_corrupt", detail: "bad file" });
        expect(await rejection(s.invoke("counter_peek", { seriesKey: "a" }))).toEqual({ code: "counter_corrupt", message: "the local counter file is unreadable, so no number was issued: bad file" });
        // the key is judged before the store is read
        expect(await rejection(s.invoke("counter_peek", { seriesKey: "" }))).toEqual(invalidKey);
        s.clearFaults();
        expect(await s.invoke("counter_next", { seriesKey: "a" })).toBe(1);
        storage.values.set("corvanta.stand-in.counters", "{not json");
        const corrupt = (await rejection(s.invoke("counter_next", { seriesKey: "a" }))) as { code: string };
        expect(corrupt.code).toBe("counter_corrupt");
    });
});

describe("terminal secrets", () => {
    const invalidSecretKey = { code: "invalid_key", message: "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; up to 80 characters)" };
    const invalidValue = { code: "invalid_value", message: "secret value must be 1 to 1024 characters" };

    it("keep the host's key and value limits, counting characters as it does", async () => {
        const s = install({ storage: memory() });
        const key = "corvanta.terminal.pin";
        expect(await s.invoke("terminal_secret_get", { key })).toBeNull();
        for (const bad of ["corvanta.terminal.", "corvanta.terminal.Pin", "corvanta.terminal._a", "corvanta.terminal." + "a".repeat(81), "other.pin"])
            expect(await rejection(s.invoke("terminal_secret_get", { key: bad })), bad).toEqual(invalidSecretKey);
        expect(await s.invoke("terminal_secret_set", { key: "corvanta.terminal." + "a".repeat(80), value: "x" })).toBeNull();
        expect(await rejection(s.invoke("terminal_secret_set", { key, value: "" }))).toEqual(invalidValue);
        expect(await rejection(s.invoke("terminal_secret_set", { key, value: "a".repeat(1025) }))).toEqual(invalidValue);
        // characters are Unicode scalar values: 1024 emoji are 1024 characters...
        const emoji = "😀".repeat(1024);
        expect(await rejection(s.invoke("terminal_secret_set", { key, value: emoji }))).toEqual({
            code: "secure_storage_unavailable",
            message: "secure storage is unavailable on this device: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars",
        });
        // ...but more than 1280 UTF-16 units do not fit the store
        expect(await s.invoke("terminal_secret_set", { key, value: "😀".repeat(640) })).toBeNull();
        expect(await s.invoke("terminal_secret_set", { key, value: "é".repeat(1024) })).toBeNull();
        expect(await s.invoke("terminal_secret_get", { key })).toBe("é".repeat(1024));
        expect(await s.invoke("terminal_secret_clear", { key })).toBeNull();
        expect(await s.invoke("terminal_secret_get", { key })).toBeNull();
    });

    it("take the UTF-16 ceiling from the description's limits", () => {
        const description = hostInterface as unknown as Description;
        const secrets = new Secrets({ ...description, limits: { ...description.limits, secretValueUtf16Bytes: 10 } });
        const key = "corvanta.terminal.pin";
        expect(secrets.set(key, "abcde")).toEqual({ ok: true, value: null });
        expect(secrets.set(key, "abcdef")).toEqual({
            ok: false,
            error: {
                code: "secure_storage_unavailable",
                message: "secure storage is unavailable on this device: Attribute 'password encoded as UTF-16' is longer than platform limit of 10 chars",
            },
        });
        // An emoji is two UTF-16 units: two of them and a letter are ten bytes.
        expect(secrets.set(key, "😀😀a")).toEqual({ ok: true, value: null });
        expect(secrets.set(key, "😀😀😀")).toMatchObject({ ok: false });
    });

    it("stay in memory only, and report a locked store", async () => {
        const storage = memory();
        const s = install({ storage });
        await s.invoke("terminal_secret_set", { key: "corvanta.terminal.pin", value: "hunter2" });
        expect([...storage.values.values()].some((value) => value.includes("hunter2"))).toBe(false);
        s.injectFault("secrets", "the keyring is locked");
        const locked = { code: "secure_storage_unavailable", message: "secure storage is unavailable on this device: the keyring is locked" };
        expect(await rejection(s.invoke("terminal_secret_get", { key: "corvanta.terminal.pin" }))).toEqual(locked);
        expect(await rejection(s.invoke("terminal_secret_clear", { key: "corvanta.terminal.pin" }))).toEqual(locked);
        expect(await rejection(s.invoke("terminal_secret_get", { key: "bad" }))).toEqual(invalidSecretKey);
        s.clearFaults();
        expect(await s.invoke("terminal_secret_get", { key: "corvanta.terminal.pin" })).toBe("hunter2");
    });
});

describe("exports", () => {
    const invalidName = { code: "invalid_name", message: "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv" };

    it("apply the host's rules in its order", async () => {
        const offered: string[] = [];
        const s = install({ storage: memory(), download: (name) => offered.push(name) });
        const save = (fileName: string, mimeType = "text/csv", contents = "a,b\n") => s.invoke("save_text_file", { fileName, mimeType, contents });
        for (const bad of ["", ".a.csv", "a..csv", "a.txt", "nul.csv", "Con .csv", "com1.x.csv", "a/b.csv", "é.csv", "x".repeat(117) + ".csv"])
            expect(await rejection(save(bad)), bad).toEqual(invalidName);
        expect(await rejection(save("bad.txt", "text/plain"))).toEqual(invalidName);
        expect(await rejection(save("a.csv", 'text/"x"\n'))).toEqual({ code: "unsupported_type", message: 'only text/csv can be exported, got "text/\\"x\\"\\n"' });
        expect(await rejection(save("a.csv", "text/csv", ""))).toEqual({ code: "empty", message: "there is nothing to export" });
        expect(await rejection(save("a.csv", "text/csv", "é".repeat(2621441)))).toEqual({ code: "too_large", message: "the file is 5242882 bytes; the limit is 5242880" });
        expect(offered).toEqual([]);
    });

    it("number a name saved again in the session, and offer each as a download", async () => {
        const offered: [string, string][] = [];
        const s = install({ storage: memory(), download: (name, contents) => offered.push([name, contents]) });
        const save = (fileName: string) => s.invoke("save_text_file", { fileName, mimeType: "text/csv", contents: "x" });
        expect(await save("Sales 2026.CSV")).toEqual({ outcome: "saved", path: "Downloads/Sales 2026.CSV", location: "downloads" });
        expect(await save("Sales 2026.CSV")).toEqual({ outcome: "saved", path: "Downloads/Sales 2026 (2).CSV", location: "downloads" });
        expect(await save("Sales 2026 (2).CSV".replace(/[()]/g, "_"))).toMatchObject({ path: "Downloads/Sales 2026 _2_.CSV" });
        expect(await save("Sales 2026.CSV")).toMatchObject({ path: "Downloads/Sales 2026 (3).CSV" });
        expect(offered.map(([name]) => name)).toEqual(["Sales 2026.CSV", "Sales 2026 (2).CSV", "Sales 2026 _2_.CSV", "Sales 2026 (3).CSV"]);
        const other = install({ storage: memory(), downloadsPath: "/home/till/Downloads/", download: () => {} });
        expect(await other.invoke("save_text_file", { fileName: "a.csv", mimeType: "text/csv", contents: "x" })).toMatchObject({ path: "/home/till/Downloads/a.csv" });
        other.injectFault("exports", "no downloads folder");
        expect(await rejection(other.invoke("save_text_file", { fileName: "a.csv", mimeType: "text/csv", contents: "x" }))).toEqual({
            code: "unavailable",
            message: "the export could not be handed to the device: no downloads folder",
        });
    });
});

describe("theme and app_info", () => {
    it("answer the host's members in its order, with the stored theme", async () => {
        const storage = memory();
        let s = install({ storage, version: "1.4.2", platform: "windows" });
        const info = (await s.invoke("app_info")) as Record<string, unknown>;
        expect(Object.keys(info)).toEqual(["version", "platform", "identifier", "appUrl", "updateManifestUrl", "pendingUpdate", "printProtocol", "theme"]);
        expect(info).toMatchObject({ version: "1.4.2", platform: "windows", identifier: "ai.corvanta.client", updateManifestUrl: null, pendingUpdate: null, printProtocol: 4, theme: "dark" });
        expect(await rejection(s.invoke("set_window_theme", { theme: "Light" }))).toBe("theme must be dark or light");
        expect(await s.invoke("set_window_theme", { theme: "light" })).toBeNull();
        s = install({ storage });
        expect(await s.invoke("app_info")).toMatchObject({ version: "0.0.0", platform: "linux", theme: "light" });
        expect(await s.invoke("shell_ready")).toBeNull();
    });
});
