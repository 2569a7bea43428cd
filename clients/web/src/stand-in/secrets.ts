// Terminal secrets with the host's key rule and limits, held in memory only: a secret written
// to the page's storage would outlive the session and be readable by any script of the origin.

import { commandError, answer, refuse, type Outcome } from "./errors.js";
import type { Description } from "./description.js";
import { scalars } from "./text.js";

const prefix = "corvanta.terminal.";

export function isValidSecretKey(key: string, maxNameChars: number): boolean {
    if (!key.startsWith(prefix)) return false;
    const name = key.slice(prefix.length);
    return name.length >= 1 && name.length <= maxNameChars && /^[a-z0-9][a-z0-9._-]*$/.test(name);
}

export class Secrets {
    // Why the store is unavailable (a locked keyring, say), while it is.
    unavailable: string | undefined;
    private readonly values = new Map<string, string>();

    constructor(private readonly description: Description) {}

    private error(command: string, code: string, detail?: string): Outcome<never> {
        return refuse(commandError(this.description, command, code, detail));
    }

    private checkKey(command: string, key: string): Outcome<void> | undefined {
        if (!isValidSecretKey(key, this.description.limits.secretKeyLength)) return this.error(command, "invalid_key");
        return undefined;
    }

    get(key: string): Outcome<string | null> {
        const refused = this.checkKey("terminal_secret_get", key);
        if (refused) return refused as Outcome<never>;
        if (this.unavailable !== undefined) return this.error("terminal_secret_get", "secure_storage_unavailable", this.unavailable);
        return answer(this.values.get(key) ?? null);
    }

    set(key: string, value: string): Outcome<null> {
        const command = "terminal_secret_set";
        const refused = this.checkKey(command, key);
        if (refused) return refused as Outcome<never>;
        const chars = scalars(value).length;
        if (chars === 0 || chars > this.description.limits.secretValueLength) return this.error(command, "invalid_value");
        // The one value a store limits is the secret itself, counted in UTF-16 bytes as the
        // Windows store counts it; the host refuses a longer one on every system.
        const maxUtf16Bytes = this.description.limits.secretValueUtf16Bytes;
        if (2 * value.length > maxUtf16Bytes)
            return this.error(command, "secure_storage_unavailable", `Attribute 'password encoded as UTF-16' is longer than platform limit of ${maxUtf16Bytes} chars`);
        if (this.unavailable !== undefined) return this.error(command, "secure_storage_unavailable", this.unavailable);
        this.values.set(key, value);
        return answer(null);
    }

    clear(key: string): Outcome<null> {
        const refused = this.checkKey("terminal_secret_clear", key);
        if (refused) return refused as Outcome<never>;
        if (this.unavailable !== undefined) return this.error("terminal_secret_clear", "secure_storage_unavailable", this.unavailable);
        this.values.delete(key);
        return answer(null);
    }

    forget(): void {
        this.values.clear();
    }
}
