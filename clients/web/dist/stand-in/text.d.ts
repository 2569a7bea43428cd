export declare function utf8Bytes(text: string): Uint8Array;
export declare function utf8Length(text: string): number;
export declare function scalars(text: string): number[];
export declare function isUnicodeWhiteSpace(c: number): boolean;
export declare function jsonString(text: string): string;
export declare function debugQuoted(text: string): string;
