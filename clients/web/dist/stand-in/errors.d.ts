import type { Description } from "./description.js";
export interface CommandError {
    code: string;
    message: string;
}
export declare function commandError(description: Description, command: string, code: string, payload?: string | number | bigint): CommandError;
export type Outcome<T> = {
    ok: true;
    value: T;
} | {
    ok: false;
    error: CommandError | string;
};
export declare function answer<T>(value: T): Outcome<T>;
export declare function refuse<T = never>(error: CommandError | string): Outcome<T>;
