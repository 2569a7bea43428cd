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
