// Text measured and shown the way the host measures and shows it: the host holds every text
// as UTF-8, so its limits count UTF-8 bytes or Unicode scalar values, never UTF-16 units.

const encoder = new TextEncoder();

export function utf8Bytes(text: string): Uint8Array {
    return encoder.encode(text);
}

export function utf8Length(text: string): number {
    let bytes = 0;
    for (const char of text) {
        const c = char.codePointAt(0)!;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// Unicode scalar values; a lone surrogate counts as one (the host would have read U+FFFD).
export function scalars(text: string): number[] {
    const out: number[] = [];
    for (const char of text) out.push(char.codePointAt(0)!);
    return out;
}

// Unicode's White_Space property.
export function isUnicodeWhiteSpace(c: number): boolean {
    return (
        (c >= 0x09 && c <= 0x0d) ||
        c === 0x20 ||
        c === 0x85 ||
        c === 0xa0 ||
        c === 0x1680 ||
        (c >= 0x2000 && c <= 0x200a) ||
        c === 0x2028 ||
        c === 0x2029 ||
        c === 0x202f ||
        c === 0x205f ||
        c === 0x3000
    );
}

// A JSON string literal as the host writes one: only the quote, the backslash and control
// characters are escaped, everything else stays as it is.
export function jsonString(text: string): string {
    let out = '"';
    for (const char of text) {
        const c = char.codePointAt(0)!;
        switch (c) {
            case 0x22:
                out += '\\"';
                break;
            case 0x5c:
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0a:
                out += "\\n";
                break;
            case 0x0c:
                out += "\\f";
                break;
            case 0x0d:
                out += "\\r";
                break;
            default:
                out += c < 0x20 ? "\\u" + c.toString(16).padStart(4, "0") : char;
        }
    }
    return out + '"';
}

// The caller's text in double quotes as the host's messages quote it: \" \\ \t \r \n \0
// escaped, other control characters (C0, DEL, C1) as \u{XX}.
export function debugQuoted(text: string): string {
    let out = '"';
    for (const char of text) {
        const c = char.codePointAt(0)!;
        switch (c) {
            case 0x22:
                out += '\\"';
                break;
            case 0x5c:
                out += "\\\\";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0d:
                out += "\\r";
                break;
            case 0x0a:
                out += "\\n";
                break;
            case 0x00:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) out += "\\u{" + c.toString(16) + "}";
                else if (c >= 0xd800 && c <= 0xdfff) out += "\uFFFD";
                else out += char;
        }
    }
    return out + '"';
}
