// The host's reading of an argument text. The page API sends JSON.stringify of the arguments,
// and the host reads that text with its own rules, which differ from JSON.parse: integers stay
// exact (64 bits, signed or not), a number with a fraction or exponent, or one too large for 64
// bits, is a floating-point number, and an escaped lone surrogate (which JSON.stringify writes
// for a string holding one) is a fault of the text. Positions in fault descriptions count UTF-8
// bytes, as the host's do.

export type HostValue =
    | { readonly kind: "null" }
    | { readonly kind: "boolean"; readonly value: boolean }
    // Written with a minus sign; within the signed 64-bit range.
    | { readonly kind: "integer"; readonly value: bigint }
    // Written without a sign; within the unsigned 64-bit range.
    | { readonly kind: "unsigned"; readonly value: bigint }
    | { readonly kind: "float"; readonly value: number }
    | { readonly kind: "string"; readonly value: string }
    | { readonly kind: "array"; readonly items: HostValue[] }
    | { readonly kind: "object"; readonly members: [string, HostValue][] };

export type HostRead = { ok: true; value: HostValue } | { ok: false; description: string };

// Nesting deeper than this is refused, as the host refuses it.
export const maxDepth = 128;

const int64Min = -(2n ** 63n);
const uint64Max = 2n ** 64n - 1n;

class Fault {
    constructor(readonly description: string) {}
}

class Reader {
    private at = 0;
    // UTF-8 bytes before `at`, kept as the reader moves (only strings hold non-ASCII text).
    private bytes = 0;
    private depth = 0;

    constructor(private readonly text: string) {}

    read(): HostValue {
        this.space();
        const value = this.value();
        this.space();
        if (this.at !== this.text.length) throw this.unexpectedText();
        return value;
    }

    private advance(count = 1): void {
        for (let i = 0; i < count; ++i) {
            const c = this.text.charCodeAt(this.at);
            this.bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdbff ? 4 : c >= 0xdc00 && c <= 0xdfff ? 0 : 3;
            this.at++;
        }
    }

    private space(): void {
        while (this.at < this.text.length && " \t\n\r".includes(this.text[this.at]!)) this.advance();
    }

    private position(bytes: number): string {
        return ` at line 1 column ${bytes}`;
    }

    // The text never comes from anything but JSON.stringify, whose output is well-formed apart
    // from lone surrogates: any other fault means the stand-in itself went wrong.
    private unexpectedText(): Error {
        return new Error(`the stand-in read an argument text it cannot have been given, at ${this.at}`);
    }

    private value(): HostValue {
        const c = this.text[this.at];
        if (c === "{" || c === "[") {
            if (++this.depth > maxDepth) throw new Fault("recursion limit exceeded");
            const value = c === "{" ? this.object() : this.array();
            --this.depth;
            return value;
        }
        if (c === '"') return { kind: "string", value: this.string("value") };
        if (this.text.startsWith("true", this.at)) {
            this.advance(4);
            return { kind: "boolean", value: true };
        }
        if (this.text.startsWith("false", this.at)) {
            this.advance(5);
            return { kind: "boolean", value: false };
        }
        if (this.text.startsWith("null", this.at)) {
            this.advance(4);
            return { kind: "null" };
        }
        return this.number();
    }

    private object(): HostValue {
        this.advance(); // {
        const members: [string, HostValue][] = [];
        this.space();
        if (this.text[this.at] === "}") {
            this.advance();
            return { kind: "object", members };
        }
        for (;;) {
            this.space();
            if (this.text[this.at] !== '"') throw this.unexpectedText();
            const key = this.string("object key");
            this.space();
            if (this.text[this.at] !== ":") throw this.unexpectedText();
            this.advance();
            this.space();
            members.push([key, this.value()]);
            this.space();
            const next = this.text[this.at];
            this.advance();
            if (next === "}") return { kind: "object", members };
            if (next !== ",") throw this.unexpectedText();
        }
    }

    private array(): HostValue {
        this.advance(); // [
        const items: HostValue[] = [];
        this.space();
        if (this.text[this.at] === "]") {
            this.advance();
            return { kind: "array", items };
        }
        for (;;) {
            this.space();
            items.push(this.value());
            this.space();
            const next = this.text[this.at];
            this.advance();
            if (next === "]") return { kind: "array", items };
            if (next !== ",") throw this.unexpectedText();
        }
    }

    private number(): HostValue {
        const match = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(this.text.slice(this.at));
        if (!match) throw this.unexpectedText();
        const token = match[0];
        this.advance(token.length);
        if (match[2] === undefined && match[3] === undefined) {
            const exact = BigInt(token);
            if (token.startsWith("-")) {
                if (exact >= int64Min) return { kind: "integer", value: exact };
            } else if (exact <= uint64Max) {
                return { kind: "unsigned", value: exact };
            }
        }
        return { kind: "float", value: Number(token) };
    }

    // A string token; `context` names where it stands, for the host's fault text.
    private string(context: "value" | "object key"): string {
        const start = this.at;
        this.advance(); // "
        let out = "";
        const fault = (message: string): Fault => {
            const suffix = context === "object key" ? "; expected string literal" : "";
            return new Fault(
                `syntax error while parsing ${context} - invalid string: ${message}; last read: '` +
                    this.text.slice(start, this.at) +
                    `'${suffix}` +
                    this.position(this.bytes),
            );
        };
        for (;;) {
            const c = this.text[this.at];
            if (c === undefined) throw this.unexpectedText();
            if (c === '"') {
                this.advance();
                return out;
            }
            if (c !== "\\") {
                // A raw character (stringify escapes control characters and lone surrogates).
                const code = this.text.codePointAt(this.at)!;
                const length = code > 0xffff ? 2 : 1;
                out += this.text.slice(this.at, this.at + length);
                this.advance(length);
                continue;
            }
            this.advance();
            const e = this.text[this.at];
            this.advance();
            const simple: Record<string, string> = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
            if (e !== undefined && e in simple) {
                out += simple[e];
                continue;
            }
            if (e !== "u") throw this.unexpectedText();
            const first = this.hex4();
            if (first === undefined) throw this.unexpectedText();
            if (first >= 0xdc00 && first <= 0xdfff) throw fault("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
            if (first >= 0xd800 && first <= 0xdbff) {
                const backslash = this.text[this.at];
                this.advance();
                if (backslash !== "\\") throw fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                const u = this.text[this.at];
                this.advance();
                if (u !== "u") throw fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                const second = this.hex4();
                if (second === undefined) throw fault("'\\u' must be followed by 4 hex digits");
                if (second < 0xdc00 || second > 0xdfff) throw fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                out += String.fromCharCode(first, second);
                continue;
            }
            out += String.fromCharCode(first);
        }
    }

    private hex4(): number | undefined {
        const digits = this.text.slice(this.at, this.at + 4);
        if (!/^[0-9a-fA-F]{4}$/.test(digits)) return undefined;
        this.advance(4);
        return parseInt(digits, 16);
    }
}

// Reads the text as the host's reader does: the value, or the description of its fault.
export function readHostJson(text: string): HostRead {
    try {
        return { ok: true, value: new Reader(text).read() };
    } catch (error) {
        if (error instanceof Fault) return { ok: false, description: error.description };
        throw error;
    }
}

