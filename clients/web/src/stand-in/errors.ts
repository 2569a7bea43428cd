// Error values in the host's words, built from the description's error rows.

import type { Description } from "./description.js";
import { debugQuoted } from "./text.js";

export interface CommandError {
    code: string;
    message: string;
}

// A command's {code, message}: the row's fixed texts around the payload, shown as the row says.
export function commandError(description: Description, command: string, code: string, payload: string | number | bigint = ""): CommandError {
    const spec = description.commands.find((entry) => entry.name === command);
    const row = spec?.errors.find((entry) => entry.code === code);
    if (!row) throw new Error(`the interface description has no error ${code} for ${command}`);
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

// What a service answers: its value, or its error.
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: CommandError | string };

export function answer<T>(value: T): Outcome<T> {
    return { ok: true, value };
}

export function refuse<T = never>(error: CommandError | string): Outcome<T> {
    return { ok: false, error };
}
