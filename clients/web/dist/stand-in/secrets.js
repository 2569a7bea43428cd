// Terminal secrets with the host's key rule and limits, held in memory only: a secret written
// to the page's storage would outlive the session and be readable by any script of the origin.
import { commandError, answer, refuse } from "./errors.js";
import { scalars } from "./text.js";
const prefix = "corvanta.terminal.";
export function isValidSecretKey(key, maxNameChars) {
    if (!key.startsWith(prefix))
        return false;
    const name = key.slice(prefix.length);
    return name.length >= 1 && name.length <= maxNameChars && /^[a-z0-9][a-z0-9._-]*$/.test(name);
}
export class Secrets {
    description;
    // Why the store is unavailable (a locked keyring, say), while it is.
    unavailable;
    values = new Map();
    constructor(description) {
        this.description = description;
    }
    error(command, code, detail) {
        return refuse(commandError(this.description, command, code, detail));
    }
    checkKey(command, key) {
        if (!isValidSecretKey(key, this.description.limits.secretKeyLength))
            return this.error(command, "invalid_key");
        return undefined;
    }
    get(key) {
        const refused = this.checkKey("terminal_secret_get", key);
        if (refused)
            return refused;
        if (this.unavailable !== undefined)
            return this.error("terminal_secret_get", "secure_storage_unavailable", this.unavailable);
        return answer(this.values.get(key) ?? null);
    }
    set(key, value) {
        const command = "terminal_secret_set";
        const refused = this.checkKey(command, key);
        if (refused)
            return refused;
        const chars = scalars(value).length;
        if (chars === 0 || chars > this.description.limits.secretValueLength)
            return this.error(command, "invalid_value");
        // The one value a store limits is the secret itself, counted in UTF-16 bytes as the
        // Windows store counts it; the host refuses a longer one on every system.
        const maxUtf16Bytes = this.description.limits.secretValueUtf16Bytes;
        if (2 * value.length > maxUtf16Bytes)
            return this.error(command, "secure_storage_unavailable", `Attribute 'password encoded as UTF-16' is longer than platform limit of ${maxUtf16Bytes} chars`);
        if (this.unavailable !== undefined)
            return this.error(command, "secure_storage_unavailable", this.unavailable);
        this.values.set(key, value);
        return answer(null);
    }
    clear(key) {
        const refused = this.checkKey("terminal_secret_clear", key);
        if (refused)
            return refused;
        if (this.unavailable !== undefined)
            return this.error("terminal_secret_clear", "secure_storage_unavailable", this.unavailable);
        this.values.delete(key);
        return answer(null);
    }
    forget() {
        this.values.clear();
    }
}
