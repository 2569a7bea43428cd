import { type Outcome } from "./errors.js";
import type { Description } from "./description.js";
export declare function isValidSecretKey(key: string, maxNameChars: number): boolean;
export declare class Secrets {
    private readonly description;
    unavailable: string | undefined;
    private readonly values;
    constructor(description: Description);
    private error;
    private checkKey;
    get(key: string): Outcome<string | null>;
    set(key: string, value: string): Outcome<null>;
    clear(key: string): Outcome<null>;
    forget(): void;
}
