// The host's judgement of a network printer's address: a literal IPv4 or IPv6 address of a
// private or link-local network, read as strictly as the system's inet_pton reads it (no
// names, brackets, zone index or spaces; no leading zeros in a dotted quad), then the port.
export function parseIpv4(text) {
    const parts = [];
    let current = -1; // no digit seen in this part yet
    for (const ch of text) {
        if (ch >= "0" && ch <= "9") {
            if (current === 0)
                return undefined; // a leading zero
            const next = (current < 0 ? 0 : current) * 10 + (ch.charCodeAt(0) - 48);
            if (next > 255)
                return undefined;
            if (current < 0 && parts.length === 4)
                return undefined;
            current = next;
        }
        else if (ch === "." && current >= 0) {
            if (parts.length === 3)
                return undefined;
            parts.push(current);
            current = -1;
        }
        else {
            return undefined;
        }
    }
    if (current < 0 || parts.length !== 3)
        return undefined;
    parts.push(current);
    return parts;
}
export function parseIpv6(text) {
    const out = new Array(16).fill(0);
    let tp = 0;
    let colonp = -1;
    let i = 0;
    if (text.length === 0)
        return undefined;
    if (text[0] === ":") {
        if (text[1] !== ":")
            return undefined;
        i = 1;
    }
    let curtok = i;
    let digits = 0;
    let value = 0;
    while (i < text.length) {
        const ch = text[i++];
        const digit = /[0-9a-fA-F]/.test(ch) ? parseInt(ch, 16) : -1;
        if (digit >= 0) {
            if (digits === 4)
                return undefined;
            value = (value << 4) | digit;
            ++digits;
            continue;
        }
        if (ch === ":") {
            curtok = i;
            if (digits === 0) {
                if (colonp >= 0)
                    return undefined;
                colonp = tp;
                continue;
            }
            if (i === text.length)
                return undefined;
            if (tp + 2 > 16)
                return undefined;
            out[tp++] = (value >> 8) & 0xff;
            out[tp++] = value & 0xff;
            digits = 0;
            value = 0;
            continue;
        }
        if (ch === "." && tp + 4 <= 16) {
            const v4 = parseIpv4(text.slice(curtok));
            if (!v4)
                return undefined;
            for (const byte of v4)
                out[tp++] = byte;
            digits = 0;
            i = text.length;
            break;
        }
        return undefined;
    }
    if (digits > 0) {
        if (tp + 2 > 16)
            return undefined;
        out[tp++] = (value >> 8) & 0xff;
        out[tp++] = value & 0xff;
    }
    if (colonp >= 0) {
        if (tp === 16)
            return undefined;
        const n = tp - colonp;
        const moved = out.slice(colonp, tp);
        for (let k = colonp; k < 16; ++k)
            out[k] = 0;
        for (let k = 0; k < n; ++k)
            out[16 - n + k] = moved[k];
        tp = 16;
    }
    return tp === 16 ? out : undefined;
}
function isPrivateV4(a) {
    return a[0] === 10 || (a[0] === 172 && a[1] >= 16 && a[1] <= 31) || (a[0] === 192 && a[1] === 168) || (a[0] === 169 && a[1] === 254);
}
export function isPrivatePrinterHost(host) {
    if (host.includes("\0"))
        return false;
    const v4 = parseIpv4(host);
    if (v4)
        return isPrivateV4(v4);
    const v6 = parseIpv6(host);
    if (!v6)
        return false;
    const linkLocal = v6[0] === 0xfe && (v6[1] & 0xc0) === 0x80;
    const mapped = v6.slice(0, 10).every((b) => b === 0) && v6[10] === 0xff && v6[11] === 0xff;
    return linkLocal || (mapped && isPrivateV4(v6.slice(12)));
}
