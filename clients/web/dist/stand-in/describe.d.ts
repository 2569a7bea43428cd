import type { HostValue } from "./json-text.js";
export declare function formatFloat(value: number): string;
export declare function describeUnexpected(value: HostValue): string;
