import { afterEach, describe, expect, it } from "vitest";
import { installStandIn, type StandInController } from "../src/stand-in/index.js";
import { formatFloat } from "../src/stand-in/describe.js";

let standIn: StandInController | undefined;
afterEach(() => {
    standIn?.uninstall();
    standIn = undefined;
});

function install(): StandInController {
    standIn = installStandIn({ panel: false, timeScale: 0.001 });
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

// The host's unit tests pin these texts (its argument decoding table); each row is the page's
// argument object as a page would pass it.
const rows: [string, unknown, string][] = [
    ["set_window_theme", {}, "command set_window_theme missing required key theme"],
    ["set_window_theme", { theme: 5 }, "invalid args `theme` for command `set_window_theme`: invalid type: integer `5`, expected a string"],
    ["set_window_theme", { Theme: "light" }, "command set_window_theme missing required key theme"],
    ["counter_next", { seriesKey: 5 }, "invalid args `seriesKey` for command `counter_next`: invalid type: integer `5`, expected a string"],
    ["counter_peek", { series_key: "a" }, "command counter_peek missing required key seriesKey"],
    ["counter_raise_floor", { seriesKey: "a" }, "command counter_raise_floor missing required key floor"],
    ["counter_raise_floor", { seriesKey: "a", floor: -1 }, "invalid args `floor` for command `counter_raise_floor`: invalid value: integer `-1`, expected u64"],
    ["counter_raise_floor", { seriesKey: "a", floor: 1.5 }, "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `1.5`, expected u64"],
    ["counter_raise_floor", { seriesKey: "a", floor: "7" }, 'invalid args `floor` for command `counter_raise_floor`: invalid type: string "7", expected u64'],
    ["counter_raise_floor", { seriesKey: "a", floor: 2 ** 64 }, "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `18446744073709551616.0`, expected u64"],
    ["counter_raise_floor", { seriesKey: "a", floor: null }, "invalid args `floor` for command `counter_raise_floor`: invalid type: null, expected u64"],
    ["counter_raise_floor", { seriesKey: "a", floor: 1e21 }, "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `1e+21`, expected u64"],
    ["counter_raise_floor", { seriesKey: "a", floor: -(2 ** 70) }, "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `-1180591620717411303424.0`, expected u64"],
    ["terminal_secret_get", { key: true }, "invalid args `key` for command `terminal_secret_get`: invalid type: boolean `true`, expected a string"],
    ["terminal_secret_set", { key: "corvanta.terminal.a" }, "command terminal_secret_set missing required key value"],
    ["terminal_secret_clear", { key: {} }, "invalid args `key` for command `terminal_secret_clear`: invalid type: map, expected a string"],
    ["terminal_secret_clear", { key: [] }, "invalid args `key` for command `terminal_secret_clear`: invalid type: sequence, expected a string"],
    ["save_text_file", { fileName: "a.csv", mimeType: "text/csv" }, "command save_text_file missing required key contents"],
    ["print_raw", { host: "10.0.0.2", port: 70000, bytes: [] }, "invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u16"],
    ["print_raw", { host: "10.0.0.2", port: "9100", bytes: [] }, 'invalid args `port` for command `print_raw`: invalid type: string "9100", expected u16'],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [1, 256] }, "invalid args `bytes` for command `print_raw`: invalid value: integer `256`, expected u8"],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [1, -1] }, "invalid args `bytes` for command `print_raw`: invalid value: integer `-1`, expected u8"],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: "AAEC" }, 'invalid args `bytes` for command `print_raw`: invalid type: string "AAEC", expected a sequence'],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [1, "2"] }, 'invalid args `bytes` for command `print_raw`: invalid type: string "2", expected u8'],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [1, 2.5, 300] }, "invalid args `bytes` for command `print_raw`: invalid type: floating point `2.5`, expected u8"],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [1, [2]] }, "invalid args `bytes` for command `print_raw`: invalid type: sequence, expected u8"],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [null] }, "invalid args `bytes` for command `print_raw`: invalid type: null, expected u8"],
    ["print_raw", { host: "10.0.0.2", port: 9100, bytes: [], jobId: 7 }, "invalid args `jobId` for command `print_raw`: invalid type: integer `7`, expected a string"],
    ["print_raw", { port: 9100, bytes: [] }, "command print_raw missing required key host"],
    ["print_raw", { host: null, port: 9100, bytes: [] }, "invalid args `host` for command `print_raw`: invalid type: null, expected a string"],
    // The first spec that fails decides, whatever the order of the members.
    ["print_raw", { bytes: "x", port: -1, host: "10.0.0.2" }, "invalid args `port` for command `print_raw`: invalid value: integer `-1`, expected u16"],
    ["print_raw_v2", { host: "10.0.0.2", port: 9100, bytes: [] }, "command print_raw_v2 missing required key deadlineMs"],
    ["print_raw_v2", { host: "10.0.0.2", port: 9100, bytes: [], deadlineMs: 1, confirm: "yes" }, 'invalid args `confirm` for command `print_raw_v2`: invalid type: string "yes", expected a boolean'],
    ["print_raw_v2", { host: "10.0.0.2", port: 9100, bytes: [], deadlineMs: 1, confirm: 1 }, "invalid args `confirm` for command `print_raw_v2`: invalid type: integer `1`, expected a boolean"],
    ["print_status_probe", { host: "10.0.0.2", port: -1 }, "invalid args `port` for command `print_status_probe`: invalid value: integer `-1`, expected u16"],
    ["print_system", { printerName: "POS", bytes: [1], deadlineMs: true }, "invalid args `deadlineMs` for command `print_system`: invalid type: boolean `true`, expected u64"],
    ["print_system", { bytes: [1], deadlineMs: 1 }, "command print_system missing required key printerName"],
    // A long string is shown by its first 64 bytes of UTF-8, cut back to a whole character.
    ["print_raw", { host: "10.0.0.2", port: "é".repeat(40), bytes: [] }, `invalid args \`port\` for command \`print_raw\`: invalid type: string "${"é".repeat(32)}"... (80 bytes), expected u16`],
    ["print_raw", { host: "10.0.0.2", port: "a" + "€".repeat(30), bytes: [] }, `invalid args \`port\` for command \`print_raw\`: invalid type: string "a${"€".repeat(21)}"... (91 bytes), expected u16`],
    ["print_raw", { host: "10.0.0.2", port: 'a"\n\u0001', bytes: [] }, 'invalid args `port` for command `print_raw`: invalid type: string "a\\"\\n\\u0001", expected u16'],
    // JSON.stringify writes a lone surrogate as an escape, which the host's reader refuses.
    ["terminal_secret_set", { key: "k", value: "x\ud800" }, "invalid args for command `terminal_secret_set`: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"x\\ud800\"' at line 1 column 28"],
    ["terminal_secret_set", { key: "é", value: "\udc00" }, "invalid args for command `terminal_secret_set`: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00' at line 1 column 27"],
    ["terminal_secret_set", { key: "k", value: "\ud800\n" }, "invalid args for command `terminal_secret_set`: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\\n' at line 1 column 28"],
    ["counter_peek", { "a\ud800": 1 }, "invalid args for command `counter_peek`: syntax error while parsing object key - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"a\\ud800\"'; expected string literal at line 1 column 10"],
];

describe("the bridge", () => {
    it("refuses wrong arguments with the host's texts", async () => {
        const s = install();
        for (const [command, args, text] of rows) expect(await rejection(s.invoke(command, args)), `${command} ${JSON.stringify(args)}`).toBe(text);
    });

    it("refuses names it does not grant, case-sensitively, and byte payloads to commands with arguments", async () => {
        const s = install();
        expect(await rejection(s.invoke("App_info"))).toBe("Command App_info not allowed by ACL");
        expect(await rejection(s.invoke("print_raw\nx", {}))).toBe("Command print_raw\nx not allowed by ACL");
        expect(await rejection(s.invoke("counter_next", new Uint8Array([1])))).toBe("command counter_next expected a value for key seriesKey but the IPC call used a bytes payload");
        expect(await s.invoke("shell_ready", new ArrayBuffer(2))).toBeNull();
    });

    it("ignores unknown keys and reads a document that is not an object as an empty one", async () => {
        const s = install();
        expect(await s.invoke("counter_peek", { seriesKey: "a", extra: [1, { x: null }] })).toBe(0);
        expect(await rejection(s.invoke("counter_peek", ["seriesKey", "a"]))).toBe("command counter_peek missing required key seriesKey");
        expect(await rejection(s.invoke("counter_peek", "a"))).toBe("command counter_peek missing required key seriesKey");
        expect(await rejection(s.invoke("counter_peek", () => 1))).toBe("command counter_peek missing required key seriesKey");
        // undefined members vanish in the JSON text, as they do on the way to the host
        expect(await rejection(s.invoke("counter_peek", { seriesKey: undefined }))).toBe("command counter_peek missing required key seriesKey");
        // optional arguments may be null
        s.setPrinter("10.0.0.2:9100", "prints");
        expect(await s.invoke("print_raw", { host: "10.0.0.2", port: 9100, bytes: [65], jobId: null })).toEqual({ bytesWritten: 1 });
    });

    it("refuses nesting deeper than the host reads", async () => {
        const s = install();
        let deep: unknown = 1;
        for (let i = 0; i < 128; ++i) deep = [deep];
        expect(await rejection(s.invoke("counter_peek", { seriesKey: "a", deep }))).toBe("invalid args for command `counter_peek`: recursion limit exceeded");
        let fits: unknown = 1;
        for (let i = 0; i < 127; ++i) fits = [fits];
        expect(await s.invoke("counter_peek", { seriesKey: "a", fits })).toBe(0);
    });

    it("writes floating-point numbers as the host does", () => {
        const cases: [number, string][] = [
            [1.5, "1.5"], [0.1, "0.1"], [1e-7, "1e-07"], [0.001, "0.001"], [0.0001, "1e-04"], [1234e-7, "0.0001234"],
            [1e4, "10000.0"], [1e5, "1e+05"], [123400000, "123400000.0"], [1234e6, "1.234e+09"], [-2.5, "-2.5"],
            [2 ** 64, "18446744073709551616.0"], [1e300, "1e+300"], [5e-324, "5e-324"], [1.7976931348623157e308, "1.7976931348623157e+308"],
            [0.000012345, "1.2345e-05"], [12345678.9, "12345678.9"], [123456789012345678901234, "1.2345678901234569e+23"],
        ];
        for (const [value, text] of cases) expect(formatFloat(value), String(value)).toBe(text);
    });
});

describe("installing", () => {
    it("leaves the host's own page API alone", () => {
        const page = globalThis as unknown as { __CORVANTA__?: unknown };
        page.__CORVANTA__ = { invoke: () => Promise.resolve(null) };
        try {
            expect(() => installStandIn({ panel: false })).toThrow("the host's page API is present");
        } finally {
            delete page.__CORVANTA__;
        }
        const first = installStandIn({ panel: false });
        const second = installStandIn({ panel: false });
        expect((page.__CORVANTA__ as { standIn: boolean }).standIn).toBe(true);
        second.uninstall();
        first.uninstall();
    });
});
