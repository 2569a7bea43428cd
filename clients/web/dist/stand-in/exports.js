// save_text_file with the host's rules; the file itself is offered to the person as a browser
// download (the stand-in cannot choose the folder, so the path it answers is nominal).
import { commandError, answer, refuse } from "./errors.js";
import { utf8Length } from "./text.js";
const maxAttempts = 100;
// Windows opens a device for these names whatever follows the first full stop; the host
// refuses them on every system.
function namesADevice(name) {
    const cut = name.search(/[.:]/);
    const part = (cut < 0 ? name : name.slice(0, cut)).replace(/^ +/, "").replace(/ +$/, "");
    const upper = part.replace(/[a-z]/g, (c) => c.toUpperCase());
    if (["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"].includes(upper))
        return true;
    if (!upper.startsWith("COM") && !upper.startsWith("LPT"))
        return false;
    const number = upper.slice(3);
    return /^[0-9]$/.test(number) || number === "\u00b9" || number === "\u00b2" || number === "\u00b3";
}
export function isValidExportName(name, maxLength) {
    if (name.length === 0 || name.length > maxLength || name.startsWith("."))
        return false;
    if (name.slice(-4).toLowerCase() !== ".csv" || name.length < 4)
        return false;
    if (name.includes("..") || namesADevice(name))
        return false;
    return /^[A-Za-z0-9 ._-]+$/.test(name);
}
// "stem (n).ending", split at the last full stop.
export function numberedName(name, attempt) {
    if (attempt <= 1)
        return name;
    const dot = name.lastIndexOf(".");
    const stem = dot < 0 ? name : name.slice(0, dot);
    const ending = dot < 0 ? "" : name.slice(dot + 1);
    return `${stem} (${attempt}).${ending}`;
}
export class Exports {
    description;
    downloadsPath;
    offer;
    unavailable;
    taken = new Set();
    constructor(description, downloadsPath, offer) {
        this.description = description;
        this.downloadsPath = downloadsPath;
        this.offer = offer;
    }
    error(code, payload) {
        return refuse(commandError(this.description, "save_text_file", code, payload));
    }
    save(fileName, mimeType, contents) {
        const limits = this.description.limits;
        if (!isValidExportName(fileName, limits.exportNameLength))
            return this.error("invalid_name");
        if (mimeType !== "text/csv")
            return this.error("unsupported_type", mimeType);
        if (contents.length === 0)
            return this.error("empty");
        const size = utf8Length(contents);
        if (size > limits.exportBytes)
            return this.error("too_large", size);
        if (this.unavailable !== undefined)
            return this.error("unavailable", this.unavailable);
        for (let attempt = 1; attempt <= maxAttempts; ++attempt) {
            const name = numberedName(fileName, attempt);
            if (namesADevice(name))
                return this.error("invalid_name");
            if (this.taken.has(name))
                continue;
            this.taken.add(name);
            try {
                this.offer(name, contents);
            }
            catch (error) {
                this.taken.delete(name);
                return this.error("io_error", String(error.message ?? error));
            }
            const folder = this.downloadsPath.replace(/\/+$/, "");
            return answer({ outcome: "saved", path: `${folder}/${name}`, location: "downloads" });
        }
        return this.error("io_error", `${fileName} already exists more than 100 times in ${this.downloadsPath}`);
    }
    forget() {
        this.taken.clear();
    }
}
