export type HostValue = {
    readonly kind: "null";
} | {
    readonly kind: "boolean";
    readonly value: boolean;
} | {
    readonly kind: "integer";
    readonly value: bigint;
} | {
    readonly kind: "unsigned";
    readonly value: bigint;
} | {
    readonly kind: "float";
    readonly value: number;
} | {
    readonly kind: "string";
    readonly value: string;
} | {
    readonly kind: "array";
    readonly items: HostValue[];
} | {
    readonly kind: "object";
    readonly members: [string, HostValue][];
};
export type HostRead = {
    ok: true;
    value: HostValue;
} | {
    ok: false;
    description: string;
};
export declare const maxDepth = 128;
export declare function readHostJson(text: string): HostRead;
