// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { installStandIn, type StandInController } from "../src/stand-in/index.js";

let standIn: StandInController | undefined;
afterEach(() => {
    standIn?.uninstall();
    standIn = undefined;
    localStorage.clear();
});

describe("the stand-in on a page", () => {
    it("installs the page API and a panel in a shadow root of its own", async () => {
        standIn = installStandIn({ timeScale: 0.001, printers: { "192.168.1.50:9100": "prints" }, download: () => {} });
        const api = (window as unknown as { __CORVANTA__: { invoke: (c: string, a?: unknown) => Promise<unknown>; standIn: boolean } }).__CORVANTA__;
        expect(api.standIn).toBe(true);
        const host = document.querySelector("corvanta-stand-in")!;
        const root = host.shadowRoot!;
        // page styles stay out: the panel's content is not in the page's tree
        expect(document.querySelector("select")).toBeNull();
        const toggle = root.querySelector("button.toggle") as HTMLButtonElement;
        expect(toggle.getAttribute("aria-expanded")).toBe("false");
        toggle.click();
        expect(toggle.getAttribute("aria-expanded")).toBe("true");
        expect((root.querySelector(".body") as HTMLElement).hidden).toBe(false);

        await api.invoke("print_raw", { host: "192.168.1.50", port: 9100, bytes: [0x1b, 0x61, 1, 0x48, 0x49, 0x0a, 0x1d, 0x56, 0] });
        expect(root.querySelector(".paper")!.innerHTML).toContain("HI");

        // choosing a behaviour in the panel changes the printer
        const select = root.querySelector('select[data-key="printer:192.168.1.50:9100"]') as HTMLSelectElement;
        select.value = "paper-out";
        select.dispatchEvent(new Event("change"));
        expect(standIn.printers.get("192.168.1.50:9100")!.behaviour).toBe("paper-out");
        await expect(api.invoke("print_raw_v2", { host: "192.168.1.50", port: 9100, bytes: [0x41], deadlineMs: Date.now() + 60_000, confirm: true })).rejects.toMatchObject({ code: "print_unconfirmed" });
        expect(root.querySelector(".unprinted")!.textContent).toBe("not printed: paper out");
    });

    it("draws only while open, the last 50 tickets, each once, and a huge ticket small", async () => {
        standIn = installStandIn({ timeScale: 0.001, printers: { "192.168.1.50:9100": "prints" }, download: () => {} });
        const root = document.querySelector("corvanta-stand-in")!.shadowRoot!;
        const print = (bytes: number[] | Uint8Array) => standIn!.invoke("print_raw", { host: "192.168.1.50", port: 9100, bytes: Array.from(bytes) });
        await print([0x41, 0x0a]);
        // Closed: nothing is drawn.
        expect(root.querySelectorAll(".paper")).toHaveLength(0);
        (root.querySelector("button.toggle") as HTMLButtonElement).click();
        expect(root.querySelectorAll(".paper")).toHaveLength(1);

        for (let i = 0; i < 59; ++i) await print([0x42 + (i % 20), 0x0a]);
        expect(standIn.tickets).toHaveLength(60);
        const papers = () => Array.from(root.querySelectorAll(".paper"));
        expect(papers()).toHaveLength(50);
        expect(root.textContent).toContain("Tickets (60, the last 50 shown)");
        // Newest first; the next ticket adds its element and keeps the others' own.
        const before = papers();
        await print([0x5a, 0x0a]);
        const after = papers();
        expect(after[0]!.textContent).toBe("Z");
        expect(after.slice(1)).toEqual(before.slice(0, 49));
        expect(after[1]).toBe(before[0]);

        // A legal ticket of 65,536 bytes of ESC d 255 draws as one feed line.
        const feeds = new Uint8Array(65536);
        for (let i = 0; i + 3 <= 65536; i += 3) feeds.set([0x1b, 0x64, 0xff], i);
        await print(feeds);
        expect(papers()[0]!.innerHTML.length).toBeLessThan(500);
        expect(papers()[0]!.textContent).toContain("feed 5570475 lines");

        // Closed again, new tickets wait for the next opening.
        (root.querySelector("button.toggle") as HTMLButtonElement).click();
        await print([0x59, 0x0a]);
        expect(papers()[0]!.textContent).not.toBe("Y");
        (root.querySelector("button.toggle") as HTMLButtonElement).click();
        expect(papers()[0]!.textContent).toBe("Y");
        standIn.clearTickets();
        expect(papers()).toHaveLength(0);
    });

    it("has fault buttons that toggle: pressed clears the fault", async () => {
        standIn = installStandIn({ storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} }, download: () => {} });
        const root = document.querySelector("corvanta-stand-in")!.shadowRoot!;
        (root.querySelector("button.toggle") as HTMLButtonElement).click();
        const button = () => root.querySelector('button[data-key="fault:secrets"]') as HTMLButtonElement;
        const get = () => standIn!.invoke("terminal_secret_get", { key: "corvanta.terminal.pin" });
        expect(button().getAttribute("aria-pressed")).toBe("false");
        button().click();
        expect(button().getAttribute("aria-pressed")).toBe("true");
        expect(standIn.faults.map((fault) => fault.service)).toEqual(["secrets"]);
        await expect(get()).rejects.toMatchObject({ code: "secure_storage_unavailable" });
        // The other faults are left as they are.
        (root.querySelector('button[data-key="fault:exports"]') as HTMLButtonElement).click();
        button().click();
        expect(button().getAttribute("aria-pressed")).toBe("false");
        expect(standIn.faults.map((fault) => fault.service)).toEqual(["exports"]);
        await expect(get()).resolves.toBeNull();
        // Pressed again, injected again.
        button().click();
        expect(button().getAttribute("aria-pressed")).toBe("true");
        expect(standIn.faults.map((fault) => fault.service).sort()).toEqual(["exports", "secrets"]);
    });

    it("shows the theme on the document and keeps it through a reload", async () => {
        standIn = installStandIn({ panel: false });
        await standIn.invoke("set_window_theme", { theme: "light" });
        expect(document.documentElement.getAttribute("data-corvanta-theme")).toBe("light");
        standIn.uninstall();
        expect(document.querySelector("corvanta-stand-in")).toBeNull();
        standIn = installStandIn({ panel: false });
        expect(await standIn.invoke("app_info")).toMatchObject({ theme: "light", appUrl: location.origin + "/" });
    });
});
