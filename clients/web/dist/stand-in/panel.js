// The stand-in's panel: a fixed, collapsible box in a corner of the page, in a shadow root of
// its own so that the page's styles and its own never meet. Native controls only (a disclosure
// button, selects, buttons), so it is usable with the keyboard and read by assistive
// technology; colours keep at least 4.5:1 contrast. It draws only while it is open, and then
// only the last few tickets, each drawn once: a page that prints all day must stay responsive.
import { networkBehaviours, systemBehaviours } from "./printers.js";
// The tickets the panel shows, newest first; the controller keeps them all.
export const panelTickets = 50;
const style = `
:host { all: initial; position: fixed; right: 12px; bottom: 12px; z-index: 2147483647;
  font: 13px/1.4 system-ui, sans-serif; color: #111; }
.box { background: #fff; border: 1px solid #555; border-radius: 6px; box-shadow: 0 2px 8px rgba(0,0,0,.3);
  max-width: 360px; }
button, select { font: inherit; color: #111; background: #f2f2f2; border: 1px solid #555; border-radius: 4px;
  padding: 2px 6px; }
button:focus-visible, select:focus-visible { outline: 3px solid #0b57d0; outline-offset: 1px; }
.toggle { width: 100%; text-align: left; background: #1f3a5f; color: #fff; border: 0; padding: 6px 10px; }
.body { padding: 8px 10px; max-height: 70vh; overflow: auto; }
.body[hidden] { display: none; }
h2 { font-size: 13px; margin: 8px 0 4px; }
ul { list-style: none; margin: 0; padding: 0; }
li { margin: 2px 0; }
label { display: flex; gap: 6px; align-items: center; justify-content: space-between; }
.muted { color: #444; }
.paper { background: #fffef8; color: #000; border: 1px solid #777; margin: 6px 0; padding: 6px;
  font: 12px/1.3 ui-monospace, monospace; width: 32ch; white-space: pre-wrap; }
.paper .line { min-height: 1.3em; }
.paper .marker { color: #6b3b00; background: #fff0d6; font-size: 10px; }
.paper .box { display: inline-block; border: 1px dashed #333; padding: 4px; }
.paper .cut { border-top: 2px dashed #333; margin: 6px -6px; }
.paper .feed, .paper .more { text-align: center; }
.unprinted { color: #8a1c1c; font-weight: 700; }
`;
export function mountPanel(document, controller) {
    const host = document.createElement("corvanta-stand-in");
    const root = host.attachShadow({ mode: "open" });
    const sheet = document.createElement("style");
    sheet.textContent = style;
    const box = document.createElement("section");
    box.className = "box";
    box.setAttribute("aria-label", "Host stand-in");
    const toggle = document.createElement("button");
    toggle.className = "toggle";
    toggle.type = "button";
    toggle.setAttribute("aria-expanded", "false");
    toggle.setAttribute("aria-controls", "stand-in-body");
    toggle.textContent = "Host stand-in";
    const body = document.createElement("div");
    body.className = "body";
    body.id = "stand-in-body";
    body.hidden = true;
    const controls = document.createElement("div");
    const ticketsHeading = document.createElement("h2");
    const ticketList = document.createElement("div");
    body.append(controls, ticketsHeading, ticketList);
    toggle.addEventListener("click", () => {
        body.hidden = !body.hidden;
        toggle.setAttribute("aria-expanded", String(!body.hidden));
        if (!body.hidden)
            draw();
    });
    box.append(toggle, body);
    root.append(sheet, box);
    document.body.appendChild(host);
    const element = (tag, text) => {
        const made = document.createElement(tag);
        if (text !== undefined)
            made.textContent = text;
        return made;
    };
    const selector = (label, options, current, choose) => {
        const wrapper = element("label");
        wrapper.append(element("span", label));
        const select = element("select");
        for (const option of options) {
            const entry = element("option", option);
            entry.value = option;
            entry.selected = option === current;
            select.append(entry);
        }
        select.addEventListener("change", () => choose(select.value));
        wrapper.append(select);
        return wrapper;
    };
    // Each ticket's element, made once and kept while the ticket is among those shown.
    const ticketElements = new Map();
    const ticketElement = (ticket) => {
        const made = element("div");
        const heading = element("div", `#${ticket.id} ${ticket.via} ${ticket.target}${ticket.jobId ? ` job ${ticket.jobId}` : ""}`);
        heading.className = "muted";
        made.append(heading);
        if (!ticket.printed || ticket.note) {
            const note = element("div", `${ticket.printed ? "" : "not printed: "}${ticket.note}`);
            if (!ticket.printed)
                note.className = "unprinted";
            made.append(note);
        }
        const paper = element("div");
        paper.className = "paper";
        paper.setAttribute("role", "img");
        paper.setAttribute("aria-label", ticket.lines.map((line) => line.text).join("\n"));
        paper.innerHTML = ticket.html;
        made.append(paper);
        return made;
    };
    const drawTickets = () => {
        const all = controller.tickets;
        const shown = all.slice(-panelTickets).reverse();
        ticketsHeading.textContent = all.length > shown.length ? `Tickets (${all.length}, the last ${shown.length} shown)` : `Tickets (${all.length})`;
        const keep = new Set(shown.map((ticket) => ticket.id));
        for (const id of ticketElements.keys())
            if (!keep.has(id))
                ticketElements.delete(id);
        const elements = shown.map((ticket) => {
            let made = ticketElements.get(ticket.id);
            if (!made) {
                made = ticketElement(ticket);
                ticketElements.set(ticket.id, made);
            }
            return made;
        });
        const current = Array.from(ticketList.children);
        if (current.length !== elements.length || current.some((child, i) => child !== elements[i]))
            ticketList.replaceChildren(...elements);
    };
    const draw = () => {
        // Closed, nothing shows: the next opening draws what is then true.
        if (body.hidden)
            return;
        // Keep the focused control's place: redrawing must not throw the keyboard user out.
        const focused = root.activeElement?.getAttribute("data-key") ?? null;
        controls.replaceChildren();
        controls.append(element("h2", "Network printers"));
        const printers = element("ul");
        for (const [target, printer] of controller.printers) {
            const item = element("li");
            const row = selector(target, networkBehaviours, printer.behaviour, (value) => controller.setPrinter(target, value, printer));
            row.querySelector("select").setAttribute("data-key", `printer:${target}`);
            item.append(row);
            printers.append(item);
        }
        if (controller.printers.size === 0)
            printers.append(element("li", "none configured (any address is offline)"));
        controls.append(printers);
        controls.append(element("h2", "System printers"));
        const queues = element("ul");
        for (const printer of controller.systemPrinters) {
            const item = element("li");
            const row = selector(printer.name, systemBehaviours, printer.behaviour, (value) => controller.setSystemPrinter(printer.name, value));
            row.querySelector("select").setAttribute("data-key", `system:${printer.name}`);
            item.append(row);
            queues.append(item);
        }
        if (controller.systemPrinters.length === 0)
            queues.append(element("li", "none"));
        controls.append(queues);
        controls.append(element("h2", "Service faults"));
        const faults = element("ul");
        const services = [
            ["counters", "counter file unreadable", () => controller.injectFault("counters", { code: "counter_corrupt", detail: "simulated in the stand-in" })],
            ["secrets", "keyring locked", () => controller.injectFault("secrets", "the keyring is locked")],
            ["exports", "no downloads folder", () => controller.injectFault("exports", "no downloads folder in the stand-in")],
            ["system-printers", "spooler down", () => controller.injectFault("system-printers", "CUPS could not list its printers (simulated)")],
        ];
        for (const [service, label, inject] of services) {
            const active = controller.faults.some((fault) => fault.service === service);
            const item = element("li");
            const button = element("button", `${active ? "✓ " : ""}${service}: ${label}`);
            button.type = "button";
            button.setAttribute("aria-pressed", String(active));
            button.setAttribute("data-key", `fault:${service}`);
            // A pressed button clears its fault: the buttons are toggles, as aria-pressed says.
            button.addEventListener("click", () => (active ? controller.clearFault(service) : inject()));
            item.append(button);
            faults.append(item);
        }
        const clear = element("button", "Clear faults");
        clear.type = "button";
        clear.setAttribute("data-key", "clear-faults");
        clear.addEventListener("click", () => controller.clearFaults());
        const clearItem = element("li");
        clearItem.append(clear);
        faults.append(clearItem);
        controls.append(faults);
        drawTickets();
        if (focused !== null)
            root.querySelector(`[data-key="${CSS.escape(focused)}"]`)?.focus();
    };
    const unsubscribe = controller.onChange(draw);
    draw();
    return {
        remove() {
            unsubscribe();
            host.remove();
        },
    };
}
