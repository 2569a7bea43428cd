import { afterEach, describe, expect, it } from "vitest";
import { installStandIn, renderTicket, type StandInController, type StandInOptions } from "../src/stand-in/index.js";
import { isPrivatePrinterHost } from "../src/stand-in/target.js";
import { maxTicketLines } from "../src/stand-in/receipt.js";

let standIn: StandInController | undefined;
afterEach(() => {
    standIn?.uninstall();
    standIn = undefined;
});

const NOW = 1_800_000_000_000;

function install(options: StandInOptions = {}): StandInController {
    standIn?.uninstall();
    standIn = installStandIn({ panel: false, timeScale: 0.001, now: () => NOW, ...options });
    return standIn;
}

async function outcome(promise: Promise<unknown>): Promise<unknown> {
    try {
        return { answer: await promise };
    } catch (error) {
        return { error };
    }
}

const ticket = [0x1b, 0x40, ...new TextEncoder().encode("TOTAL 9.50\n"), 0x1d, 0x56, 0x00];
const unconfirmed = (reason: string) => ({ error: { code: "print_unconfirmed", message: `the printer did not confirm the ticket (${reason}); check whether it printed` } });
const ok = { answer: { bytesWritten: ticket.length } };
const err = (code: string, message: string) => ({ error: { code, message } });
const timeout = err("connect_timeout", "no connection to the printer within the time limit");

describe("network printers", () => {
    const v2 = (s: StandInController, confirm: boolean | undefined, host = "192.168.1.50", deadlineMs = NOW + 10_000) =>
        outcome(s.invoke("print_raw_v2", { host, port: 9100, bytes: ticket, jobId: "j1", deadlineMs, confirm }));

    // behaviour, answer without confirm, answer with confirm, probe, tickets shown (printed?)
    const table: [string, unknown, unknown, unknown, boolean[]][] = [
        ["prints", ok, ok, { answer: { supported: true } }, [true, true]],
        ["paper-out", ok, unconfirmed("paper out"), { answer: { supported: true } }, [false, false]],
        ["cover-open", ok, unconfirmed("printer offline"), { answer: { supported: true } }, [false, false]],
        ["offline", timeout, timeout, timeout, []],
        ["refuses", err("connect_refused", "the printer refused the connection"), err("connect_refused", "the printer refused the connection"), err("connect_refused", "the printer refused the connection"), []],
        ["never-answers", ok, unconfirmed("no reply"), { answer: { supported: false } }, [true, true]],
        ["slow", ok, ok, { answer: { supported: true } }, [true, true]],
        // Reset at half of each ticket: the plain one fits the printer's window, so the host is
        // told it was written; the probe's 3 bytes are cut before the answer.
        ["reset-mid-ticket", ok, unconfirmed("connection reset"), { answer: { supported: false } }, [true, true]],
        ["lease-expired", err("lease_expired", "the approval to print ran out before sending; nothing was sent"), err("lease_expired", "the approval to print ran out before sending; nothing was sent"), { answer: { supported: true } }, []],
    ];

    it("answer per behaviour, with and without confirmation, and to the probe", async () => {
        for (const [behaviour, plain, confirmed, probe, shown] of table) {
            const s = install({ printers: { "192.168.1.50:9100": behaviour as never } });
            expect(await v2(s, undefined), `${behaviour} plain`).toEqual(plain);
            expect(await v2(s, true), `${behaviour} confirmed`).toEqual(confirmed);
            expect(await outcome(s.invoke("print_status_probe", { host: "192.168.1.50", port: 9100 })), `${behaviour} probe`).toEqual(probe);
            expect(s.tickets.map((t) => t.printed), behaviour).toEqual(shown);
        }
    });

    it("shows a reset ticket cut off where it stopped", async () => {
        const s = install({ printers: { "10.0.0.9:9103": { behaviour: "reset-mid-ticket", resetAfter: 8 } } });
        await outcome(s.invoke("print_raw", { host: "10.0.0.9", port: 9103, bytes: ticket }));
        expect(s.tickets[0]!.bytes.length).toBe(8);
        expect(s.tickets[0]!.lines.map((l) => l.text)).toEqual(["TOTAL "]);
        expect(s.tickets[0]!.note).toBe(`cut off after 8 of ${ticket.length} bytes; the host was told the printer had it all`);
    });

    it("answers a printer reset after N bytes as the host does against --reset-after N", async () => {
        const bytes = (length: number) => new Array(length).fill(0x41);
        // ticket length, confirm, printer options, answer, bytes shown on paper
        const rows: [number, boolean, object, unknown, number][] = [
            [4, false, {}, { answer: { bytesWritten: 4 } }, 4],
            [10, false, {}, { answer: { bytesWritten: 10 } }, 10],
            // The printer's system took all 33 bytes before the reset: the host cannot tell.
            [33, false, {}, { answer: { bytesWritten: 33 } }, 10],
            [33, false, { receiveWindow: 20 }, err("connection_reset", "the printer closed the connection mid-print"), 10],
            // The ticket and both 3-byte status queries fit within 10 bytes: confirmed.
            [4, true, {}, { answer: { bytesWritten: 4 } }, 4],
            // The reset comes during the paper query: printed, not confirmed.
            [5, true, {}, unconfirmed("connection reset"), 5],
            [33, true, {}, unconfirmed("connection reset"), 10],
            [33, true, { receiveWindow: 20 }, unconfirmed("write failed"), 10],
        ];
        for (const [length, confirm, options, expected, shown] of rows) {
            const s = install({ printers: { "192.168.1.50:9100": { behaviour: "reset-mid-ticket", resetAfter: 10, ...options } } });
            const got = await outcome(s.invoke("print_raw_v2", { host: "192.168.1.50", port: 9100, bytes: bytes(length), deadlineMs: NOW + 10_000, confirm }));
            const what = `${length} bytes, confirm ${confirm}, ${JSON.stringify(options)}`;
            expect(got, what).toEqual(expected);
            expect(s.tickets.map((t) => t.bytes.length), what).toEqual([shown]);
        }
        // The probe's query is 3 bytes: answered unless the printer resets before all three.
        for (const [resetAfter, supported] of [[0, false], [2, false], [3, true], [10, true]] as const) {
            const s = install({ printers: { "192.168.1.50:9100": { behaviour: "reset-mid-ticket", resetAfter } } });
            expect(await outcome(s.invoke("print_status_probe", { host: "192.168.1.50", port: 9100 })), `reset after ${resetAfter}`).toEqual({ answer: { supported } });
        }
    });

    it("takes the host's steps in order: payload, address, port, lease", async () => {
        const s = install({ printers: { "192.168.1.50:9100": "prints" } });
        const raw = (args: object) => outcome(s.invoke("print_raw_v2", { host: "192.168.1.50", port: 9100, bytes: ticket, deadlineMs: NOW, ...args }));
        expect(await raw({ bytes: [], host: "8.8.8.8" })).toEqual(err("payload_empty", "print payload is empty"));
        expect(await raw({ bytes: new Array(65537).fill(0), port: 1 })).toEqual(err("payload_too_large", "print payload is 65537 bytes; the limit is 65536"));
        const notPrivate = (host: string) => err("host_not_private", `printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, 169.254.x or fe80::), got ${host}`);
        expect(await raw({ host: "printer.local", port: 1 })).toEqual(notPrivate('"printer.local"'));
        expect(await raw({ host: "192.168.1.50", port: 9104 })).toEqual(err("port_not_allowed", "printer port 9104 is not allowed; use 9100, 9101, 9102 or 9103"));
        // the deadline's instant itself still passes for a network printer
        expect(await raw({})).toEqual(ok);
        expect(await raw({ deadlineMs: NOW - 1 })).toEqual(err("lease_expired", "the approval to print ran out before sending; nothing was sent"));
        expect(await raw({ deadlineMs: 910692730085478 })).toEqual(err("io_error", "printer i/o error: the print deadline 910692730085478 is beyond the latest supported time (910692730085477)"));
        // an address nobody configured never answers the connect
        expect(await raw({ host: "10.1.2.3" })).toEqual(timeout);
    });

    it("reads addresses as strictly as the host", () => {
        for (const host of ["10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.1.1", "fe80::1", "FE80::abcd:1", "::ffff:192.168.1.5", "febf::1"]) expect(isPrivatePrinterHost(host), host).toBe(true);
        for (const host of ["8.8.8.8", "172.32.0.1", "010.0.0.1", "10.0.0", "10.0.0.1.", " 10.0.0.1", "[fe80::1]", "fe80::1%eth0", "fec0::1", "::1", "::ffff:8.8.8.8", "10.0.0.256", "10.0.0.1\u0000", "fe80:::1", "fe80::1::2", "1:2:3:4:5:6:7:8:9", "localhost"])
            expect(isPrivatePrinterHost(host), host).toBe(false);
    });
});

describe("system printers", () => {
    it("list the configured names and print by the host's order of checks", async () => {
        const s = install({ systemPrinters: ["POS80", { name: "Kitchen", behaviour: "paper-out" }] });
        expect(await s.invoke("list_system_printers")).toEqual(["POS80", "Kitchen"]);
        const print = (printerName: string, extra: object = {}) => outcome(s.invoke("print_system", { printerName, bytes: ticket, deadlineMs: NOW + 1, ...extra }));
        expect(await print("POS80")).toEqual(ok);
        // here the deadline's own instant has run out, and the lease comes before the name
        expect(await print(" bad", { deadlineMs: NOW })).toEqual(err("lease_expired", "the approval to print ran out before sending; nothing was sent"));
        expect(await print(" bad")).toEqual(err("printer_name_invalid", "that is not a printer name this computer could have"));
        expect(await print("-x")).toEqual(err("printer_name_invalid", "that is not a printer name this computer could have"));
        expect(await print("pos80")).toEqual(err("printer_not_found", 'no printer called "pos80" is installed on this computer'));
        expect(await print("Kitchen")).toEqual(err("printer_unavailable", "the printer could not take the ticket: paper out"));
        s.injectFault("system-printers", "CUPS could not list its printers (server down)");
        expect(await outcome(s.invoke("list_system_printers"))).toEqual(err("printer_unavailable", "the printer could not take the ticket: CUPS could not list its printers (server down)"));
        expect(await print("POS80")).toEqual(err("printer_unavailable", "the printer could not take the ticket: CUPS could not list its printers (server down)"));
        expect(s.tickets.map((t) => [t.via, t.target])).toEqual([["system", "POS80"]]);
    });
});

describe("the ticket renderer", () => {
    const enc = (text: string) => [...new TextEncoder().encode(text)];
    const qrData = enc("https://corvanta.ai/r/42");
    const fixture = new Uint8Array([
        0x1b, 0x40, 0x1b, 0x61, 0x01, 0x1d, 0x21, 0x11, ...enc("CAFE"), 0x0a,
        0x1d, 0x21, 0x00, 0x1b, 0x61, 0x00, 0x1b, 0x45, 0x01, ...enc("Coffee"), 0x1b, 0x45, 0x00, ...enc(" 3.50"), 0x0a,
        0x1b, 0x2d, 0x01, ...enc("Tip"), 0x1b, 0x2d, 0x00, 0x0a,
        0x1b, 0x61, 0x02, 0x1b, 0x21, 0x08, ...enc("TOTAL 3.50"), 0x0a, 0x1b, 0x21, 0x00,
        0x1b, 0x64, 0x02,
        0x1b, 0x61, 0x01,
        0x1d, 0x28, 0x6b, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,
        0x1d, 0x28, 0x6b, qrData.length + 3, 0x00, 0x31, 0x50, 0x30, ...qrData,
        0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30,
        0x1d, 0x6b, 0x49, 0x06, 0x7b, 0x42, ...enc("A-42"),
        0x1d, 0x76, 0x30, 0x00, 0x30, 0x00, 0x78, 0x00, ...new Array(48 * 120).fill(0),
        0x1b, 0x7e, 0x82, ...enc("x"), 0x0a,
        0x1d, 0x56, 0x42, 0x03,
    ]);

    it("shows text, alignment, emphasis, sizes, feeds, boxes and the cut", () => {
        const { lines, html } = renderTicket(fixture);
        expect(lines.map((l) => [l.kind, l.text, "align" in l ? l.align : ""])).toEqual([
            ["text", "CAFE", "center"],
            ["text", "Coffee 3.50", "left"],
            ["text", "Tip", "left"],
            ["text", "TOTAL 3.50", "right"],
            ["text", "", "right"],
            ["text", "", "right"],
            ["box", "QR code: https://corvanta.ai/r/42", "center"],
            ["box", "barcode CODE128: A-42", "center"],
            ["box", "image 384x120", "center"],
            ["text", "[ESC 0x7e]éx", "center"],
            ["cut", "- - - partial cut - - -", ""],
        ]);
        const first = lines[0]!;
        expect(first.kind === "text" && first.spans[0]).toMatchObject({ width: 2, height: 2, bold: false });
        const second = lines[1]!;
        expect(second.kind === "text" && second.spans.map((s) => [s.text, s.bold])).toEqual([["Coffee", true], [" 3.50", false]]);
        const third = lines[2]!;
        expect(third.kind === "text" && third.spans[0]!.underline).toBe(true);
        expect(html).toContain('<span style="font-weight:700">Coffee</span>');
        expect(html).toContain('class="cut partial"');
        expect(html).toContain('<span class="marker">[ESC 0x7e]</span>');
    });

    it("draws a legal ticket of nothing but feeds, or of nothing but line ends, small", () => {
        // 65,536 bytes of ESC d 255 ask for 5.57 million lines of paper: one feed line.
        const feeds = new Uint8Array(65536);
        for (let i = 0; i + 3 <= 65535; i += 3) feeds.set([0x1b, 0x64, 0xff], i);
        feeds[65535] = 0x0a;
        const fed = renderTicket(feeds);
        expect(fed.lines.map((l) => [l.kind, l.text])).toEqual([["feed", "feed 5570475 lines"], ["text", ""]]);
        expect(fed.html.length).toBeLessThan(500);
        expect(fed.html).toContain('<span class="marker">feed 5570475 lines</span>');
        // A few lines fed at once stay empty lines; one line of text between feeds parts them.
        // (ESC d 6 after text prints that line and feeds 5 more.)
        const few = renderTicket(new Uint8Array([0x1b, 0x64, 4, 0x41, 0x1b, 0x64, 6, 0x1b, 0x64, 9]));
        expect(few.lines.map((l) => [l.kind, l.text])).toEqual([
            ["text", ""], ["text", ""], ["text", ""], ["text", ""], ["text", "A"], ["feed", "feed 14 lines"],
        ]);
        // 65,536 line ends: the first lines, then what was left out.
        const ends = renderTicket(new Uint8Array(65536).fill(0x0a));
        expect(ends.lines).toHaveLength(maxTicketLines + 1);
        expect(ends.lines[maxTicketLines]).toEqual({ kind: "more", count: 65536 - maxTicketLines, text: `... ${65536 - maxTicketLines} more lines not shown` });
        expect(ends.html.length).toBeLessThan(100_000);
    });

    it("never fails on input cut short anywhere", () => {
        for (let end = 0; end <= fixture.length; ++end) {
            const { lines } = renderTicket(fixture.subarray(0, end));
            expect(Array.isArray(lines)).toBe(true);
        }
        expect(renderTicket(new Uint8Array([0x41, 0x1b])).lines.map((l) => l.text)).toEqual(["A[ESC: cut short]"]);
        expect(renderTicket(new Uint8Array([0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 1])).lines.map((l) => l.text)).toEqual(["[GS v 0: cut short]"]);
        expect(renderTicket(new Uint8Array([0x1d, 0x6b, 0x04, 0x41, 0x42])).lines.map((l) => l.text)).toEqual(["[GS k: cut short]"]);
    });
});

describe("the controller's ticket list", () => {
    it("keeps the latest 500 tickets of a page that prints all day", async () => {
        const s = install({ printers: { "192.168.1.50:9100": "prints" } });
        for (let i = 0; i < 510; i++)
            await s.invoke("print_raw", { host: "192.168.1.50", port: 9100, bytes: [0x41 + (i % 26)], jobId: `J-${i}` });
        expect(s.tickets.length).toBe(500);
        expect(s.tickets[0]!.jobId).toBe("J-10");
        expect(s.tickets[499]!.jobId).toBe("J-509");
    });
});
