// The browser stand-in for the host: window.__CORVANTA__ on an ordinary page, with simulated
// devices that keep the host's rules and texts, and printers whose faults can be scripted.
import { hostInterface } from "../generated/interface.js";
import { bridgeText, commandSpec } from "./description.js";
import { decodeArguments, decodeBytePayload } from "./decode.js";
import { answer } from "./errors.js";
import { Counters, countersStorageKey } from "./counters.js";
import { Secrets } from "./secrets.js";
import { Exports } from "./exports.js";
import { NetworkPrinters, SystemPrinters, networkBehaviours, systemBehaviours, } from "./printers.js";
import { renderTicket } from "./receipt.js";
import { mountPanel } from "./panel.js";
export { renderTicket, networkBehaviours, systemBehaviours };
export const themeStorageKey = "corvanta.stand-in.theme";
function memoryStore() {
    const values = new Map();
    return {
        getItem: (key) => values.get(key) ?? null,
        setItem: (key, value) => void values.set(key, String(value)),
        removeItem: (key) => void values.delete(key),
    };
}
function browserDownload(name, contents) {
    if (typeof document === "undefined" || typeof URL.createObjectURL !== "function")
        return;
    const url = URL.createObjectURL(new Blob([contents], { type: "text/csv;charset=utf-8" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
}
function wallClock() {
    if (typeof performance !== "undefined" && typeof performance.timeOrigin === "number")
        return performance.timeOrigin + performance.now();
    return Date.now();
}
export function installStandIn(options = {}) {
    const description = hostInterface;
    const global = globalThis;
    // Inside the host its own page API stays: a page must never print through a simulation there.
    const present = global.__CORVANTA__;
    if (present !== undefined && present.standIn !== true)
        throw new Error("the host's page API is present: the stand-in is for an ordinary browser");
    const storage = options.storage ?? (typeof localStorage !== "undefined" ? localStorage : memoryStore());
    const scale = options.timeScale ?? 1;
    if (!(scale >= 0))
        throw new RangeError("timeScale must be a number of at least 0");
    const platform = options.platform ?? "linux";
    const now = options.now ?? wallClock;
    const listeners = new Set();
    const changed = () => listeners.forEach((listener) => listener());
    const tickets = [];
    let nextTicket = 1;
    const keptTickets = 500;
    const env = {
        description,
        now,
        platform,
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms * scale)),
        record: (ticket) => {
            const rendered = renderTicket(ticket.bytes);
            tickets.push({ ...ticket, id: nextTicket++, at: Date.now(), lines: rendered.lines, html: rendered.html });
            // A page that prints all day keeps the latest tickets, not every one.
            if (tickets.length > keptTickets)
                tickets.splice(0, tickets.length - keptTickets);
            changed();
        },
    };
    const counters = new Counters(description, storage);
    const secrets = new Secrets(description);
    const exports = new Exports(description, options.downloadsPath ?? "Downloads", options.download ?? browserDownload);
    const network = new NetworkPrinters(env);
    const system = new SystemPrinters(env);
    const configure = () => {
        network.printers.clear();
        for (const [target, entry] of Object.entries(options.printers ?? {})) {
            if (typeof entry === "string")
                network.set(target, entry);
            else
                network.set(target, entry.behaviour, entry);
        }
        system.printers.length = 0;
        for (const entry of options.systemPrinters ?? []) {
            if (typeof entry === "string")
                system.set(entry, "prints");
            else
                system.set(entry.name, entry.behaviour);
        }
    };
    configure();
    let faults = [];
    const applyFaults = () => {
        counters.fault = undefined;
        secrets.unavailable = undefined;
        exports.unavailable = undefined;
        system.unavailable = undefined;
        for (const fault of faults) {
            switch (fault.service) {
                case "counters":
                    counters.fault = fault.fault;
                    break;
                case "secrets":
                    secrets.unavailable = fault.detail;
                    break;
                case "exports":
                    exports.unavailable = fault.detail;
                    break;
                case "system-printers":
                    system.unavailable = fault.detail;
                    break;
            }
        }
        changed();
    };
    const readTheme = () => {
        try {
            return storage.getItem(themeStorageKey) === "light" ? "light" : "dark";
        }
        catch {
            return "dark";
        }
    };
    const showTheme = (theme) => {
        if (typeof document !== "undefined")
            document.documentElement.setAttribute("data-corvanta-theme", theme);
    };
    showTheme(readTheme());
    const run = async (command, values) => {
        const text = (key) => values[key];
        const optionalText = (key) => values[key] ?? null;
        const bytes = (key) => values[key];
        switch (command) {
            case "app_info":
                return answer({
                    version: options.version ?? "0.0.0",
                    platform,
                    identifier: "ai.corvanta.client",
                    appUrl: (global.location?.origin ?? "null") + "/",
                    updateManifestUrl: null,
                    pendingUpdate: null,
                    printProtocol: 4,
                    theme: readTheme(),
                });
            case "shell_ready":
                return answer(null);
            case "set_window_theme": {
                const theme = text("theme");
                if (theme !== "dark" && theme !== "light")
                    return { ok: false, error: "theme must be dark or light" };
                try {
                    storage.setItem(themeStorageKey, theme);
                }
                catch (error) {
                    return { ok: false, error: String(error.message ?? error) };
                }
                showTheme(theme);
                return answer(null);
            }
            case "counter_next":
                return counters.next(text("seriesKey"));
            case "counter_peek":
                return counters.peek(text("seriesKey"));
            case "counter_raise_floor":
                return counters.raiseFloor(text("seriesKey"), values["floor"]);
            case "terminal_secret_get":
                return secrets.get(text("key"));
            case "terminal_secret_set":
                return secrets.set(text("key"), text("value"));
            case "terminal_secret_clear":
                return secrets.clear(text("key"));
            case "save_text_file":
                return exports.save(text("fileName"), text("mimeType"), text("contents"));
            case "print_raw":
                return network.print(command, text("host"), values["port"], bytes("bytes"), optionalText("jobId"), undefined, false);
            case "print_raw_v2":
                return network.print(command, text("host"), values["port"], bytes("bytes"), optionalText("jobId"), values["deadlineMs"], values["confirm"] ?? false);
            case "print_status_probe":
                return network.probe(text("host"), values["port"]);
            case "list_system_printers":
                return system.list();
            case "print_system":
                return system.print(text("printerName"), bytes("bytes"), optionalText("jobId"), values["deadlineMs"]);
            default:
                throw new Error(`the stand-in has no service for ${command}`);
        }
    };
    // What the host's page API and bridge do with a call, then the service.
    const invoke = (command, args) => new Promise((resolve, reject) => {
        const name = String(command);
        const wellFormed = name.isWellFormed;
        if (name.includes("\n") || (wellFormed && !wellFormed.call(name))) {
            reject(bridgeText(description, "not_allowed", { name }));
            return;
        }
        let kind = "json";
        let text = "";
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
            kind = "bytes";
        }
        else {
            try {
                text = JSON.stringify(args === undefined ? {} : args);
            }
            catch (error) {
                reject(String(error));
                return;
            }
            if (typeof text !== "string")
                text = "null";
        }
        // The host answers on a later turn, never within the call.
        queueMicrotask(() => {
            const spec = commandSpec(description, name);
            if (!spec) {
                reject(bridgeText(description, "not_allowed", { name }));
                return;
            }
            const decoded = kind === "bytes" ? decodeBytePayload(description, name, spec.arguments) : decodeArguments(description, name, spec.arguments, text);
            if (!decoded.ok) {
                reject(decoded.text);
                return;
            }
            run(name, decoded.values).then((outcome) => {
                // Through JSON, as the host's answers travel: the page gets fresh values.
                if (outcome.ok)
                    resolve(JSON.parse(JSON.stringify(outcome.value ?? null)));
                else
                    reject(typeof outcome.error === "string" ? outcome.error : { ...outcome.error });
                changed();
            }, (error) => reject(String(error)));
        });
    });
    const api = Object.freeze({ invoke: (command, args) => invoke(command, args), standIn: true });
    global.__CORVANTA__ = api;
    let panel;
    const controller = {
        invoke: (command, args) => invoke(command, args),
        setPrinter(target, behaviour, printerOptions = {}) {
            network.set(target, behaviour, printerOptions);
            changed();
        },
        removePrinter(target) {
            network.printers.delete(target);
            changed();
        },
        setSystemPrinter(name, behaviour) {
            system.set(name, behaviour);
            changed();
        },
        removeSystemPrinter(name) {
            system.remove(name);
            changed();
        },
        injectFault(service, fault) {
            faults = faults.filter((entry) => entry.service !== service);
            if (service === "counters") {
                const given = fault;
                if (given.code !== "counter_corrupt" && given.code !== "io_error")
                    throw new RangeError(`counters have no fault ${String(given.code)}`);
                faults.push({ service, fault: { code: given.code, detail: String(given.detail) } });
            }
            else if (service === "secrets" || service === "exports" || service === "system-printers") {
                faults.push({ service, detail: String(fault) });
            }
            else {
                throw new RangeError(`no service ${String(service)}`);
            }
            applyFaults();
        },
        clearFault(service) {
            faults = faults.filter((entry) => entry.service !== service);
            applyFaults();
        },
        clearFaults() {
            faults = [];
            applyFaults();
        },
        get faults() {
            return faults;
        },
        get printers() {
            return network.printers;
        },
        get systemPrinters() {
            return system.printers;
        },
        get tickets() {
            return tickets;
        },
        clearTickets() {
            tickets.length = 0;
            changed();
        },
        reset() {
            faults = [];
            tickets.length = 0;
            secrets.forget();
            exports.forget();
            storage.removeItem(countersStorageKey);
            configure();
            applyFaults();
        },
        uninstall() {
            panel?.remove();
            panel = undefined;
            if (global.__CORVANTA__ === api)
                delete global.__CORVANTA__;
            listeners.clear();
        },
        onChange(listener) {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
    };
    if ((options.panel ?? true) && typeof document !== "undefined")
        panel = mountPanel(document, controller);
    return controller;
}
