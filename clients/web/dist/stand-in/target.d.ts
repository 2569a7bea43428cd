export declare function parseIpv4(text: string): number[] | undefined;
export declare function parseIpv6(text: string): number[] | undefined;
export declare function isPrivatePrinterHost(host: string): boolean;
