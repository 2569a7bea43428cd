// The parts of the host's interface description the stand-in works from. The stand-in takes
// the commands' arguments, their error texts and the bridge's texts from the description, so
// that it says what the host says.

export type ArgumentType = "string" | "port" | "u64" | "bytes" | "boolean";

export interface ArgumentSpec {
    readonly key: string;
    readonly type: ArgumentType;
    readonly optional: boolean;
}

export type PayloadKind = "none" | "text" | "quoted" | "number";

export interface ErrorSpec {
    readonly code?: string;
    readonly message: { readonly before: string; readonly payload: PayloadKind; readonly after: string };
    readonly pattern: string;
    readonly payloadValues?: readonly string[];
}

export interface CommandSpec {
    readonly name: string;
    readonly runs: string;
    readonly carriesSecret: boolean;
    readonly arguments: readonly ArgumentSpec[];
    readonly errorForm: string;
    readonly errors: readonly ErrorSpec[];
}

export interface Description {
    readonly format: number;
    readonly commands: readonly CommandSpec[];
    readonly bridgeErrors: readonly { readonly condition: string; readonly pattern: string }[];
    readonly mismatch: {
        readonly invalidType: string;
        readonly invalidValue: string;
        readonly expected: Readonly<Record<string, string>>;
    };
    readonly limits: {
        readonly largestSafeNumber: number;
        readonly seriesKeyLength: number;
        readonly secretKeyLength: number;
        readonly secretValueLength: number;
        readonly secretValueUtf16Bytes: number;
        readonly exportNameLength: number;
        readonly exportBytes: number;
        readonly ticketBytes: number;
        readonly printerPorts: readonly number[];
        readonly printerNameLength: number;
    };
}

// Fills a pattern's {name} places.
export function fill(pattern: string, values: Readonly<Record<string, string>>): string {
    return pattern.replace(/\{([a-z]+)\}/g, (whole, name: string) => values[name] ?? whole);
}

export function bridgeText(description: Description, condition: string, values: Readonly<Record<string, string>>): string {
    const row = description.bridgeErrors.find((entry) => entry.condition === condition);
    if (!row) throw new Error(`the interface description has no bridge error ${condition}`);
    return fill(row.pattern, values);
}

export function commandSpec(description: Description, name: string): CommandSpec | undefined {
    return description.commands.find((command) => command.name === name);
}
