// Error values in the host's words, built from the description's error rows.
import { debugQuoted } from "./text.js";
// A command's {code, message}: the row's fixed texts around the payload, shown as the row says.
export function commandError(description, command, code, payload = "") {
    const spec = description.commands.find((entry) => entry.name === command);
    const row = spec?.errors.find((entry) => entry.code === code);
    if (!row)
        throw new Error(`the interface description has no error ${code} for ${command}`);
    let shown = "";
    switch (row.message.payload) {
        case "none":
            break;
        case "text":
            shown = String(payload);
            break;
        case "quoted":
            shown = debugQuoted(String(payload));
            break;
        case "number":
            shown = String(payload);
            break;
    }
    return { code, message: row.message.before + shown + row.message.after };
}
export function answer(value) {
    return { ok: true, value };
}
export function refuse(error) {
    return { ok: false, error };
}
