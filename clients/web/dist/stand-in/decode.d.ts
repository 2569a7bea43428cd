import { type ArgumentSpec, type Description } from "./description.js";
export type ArgumentValue = string | number | bigint | Uint8Array | boolean | undefined;
export type Decoded = {
    ok: true;
    values: Record<string, ArgumentValue>;
} | {
    ok: false;
    text: string;
};
export declare function decodeArguments(description: Description, command: string, specs: readonly ArgumentSpec[], text: string): Decoded;
export declare function decodeBytePayload(description: Description, command: string, specs: readonly ArgumentSpec[]): Decoded;
