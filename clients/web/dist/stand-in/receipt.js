// Turns a ticket's bytes into what a receipt printer would put on paper, as lines and as HTML,
// from the meanings of the printer commands tickets use. Anything it does not know shows as a
// small marker; input cut short anywhere ends the ticket with a marker, never an exception.
// A legal ticket can ask for millions of lines (65536 bytes of `ESC d 255` feed 5.5 million), so
// long feeds are drawn as one marker line and a ticket shows at most maxTicketLines lines.
// Up to this many lines fed at once are drawn as empty lines; more become one feed line.
export const feedLinesDrawn = 4;
// The lines one ticket shows; the rest are counted in a last "more" line.
export const maxTicketLines = 1000;
const cp437High = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const windows1252High = (() => {
    const bytes = new Uint8Array(128).map((_, i) => 0x80 + i);
    try {
        return new TextDecoder("windows-1252").decode(bytes);
    }
    catch {
        return String.fromCharCode(...bytes);
    }
})();
const barcodeNames = {
    0: "UPC-A", 1: "UPC-E", 2: "EAN13", 3: "EAN8", 4: "CODE39", 5: "ITF", 6: "CODABAR",
    65: "UPC-A", 66: "UPC-E", 67: "EAN13", 68: "EAN8", 69: "CODE39", 70: "ITF", 71: "CODABAR",
    72: "CODE93", 73: "CODE128",
};
// Commands that change nothing the rendering shows, by their bytes after the introducer and
// the count of parameter bytes that follow.
const ignoredEsc = {
    0x32: 0, // ESC 2: default line spacing
    0x33: 1, // ESC 3 n: line spacing
    0x4d: 1, // ESC M n: font
    0x20: 1, // ESC SP n: character spacing
    0x7b: 1, // ESC { n: upside down
    0x56: 1, // ESC V n: rotation
    0x52: 1, // ESC R n: international set
    0x3d: 1, // ESC = n: peripheral
    0x24: 2, // ESC $ nL nH: absolute position
    0x5c: 2, // ESC \ nL nH: relative position
    0x4a: 1, // ESC J n: feed in dots
    0x63: 2, // ESC c 3/4/5 n: panel and sensors
};
const ignoredGs = {
    0x42: 1, // GS B n: reverse
    0x48: 1, // GS H n: barcode text position
    0x66: 1, // GS f n: barcode text font
    0x68: 1, // GS h n: barcode height
    0x77: 1, // GS w n: barcode module width
    0x4c: 2, // GS L nL nH: left margin
    0x57: 2, // GS W nL nH: print area width
    0x50: 2, // GS P x y: motion units
    0x61: 1, // GS a n: automatic status back
};
function latin(bytes) {
    let out = "";
    for (const b of bytes)
        out += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : `\\x${b.toString(16).padStart(2, "0")}`;
    return out;
}
class Renderer {
    bytes;
    at = 0;
    lines = [];
    spans = [];
    align = "left";
    bold = false;
    underline = false;
    width = 1;
    height = 1;
    table = cp437High;
    qrData;
    pdfData;
    constructor(bytes) {
        this.bytes = bytes;
    }
    // Lines past maxTicketLines, counted but not kept.
    hidden = 0;
    render() {
        while (this.at < this.bytes.length) {
            if (!this.step())
                break;
        }
        if (this.spans.length > 0)
            this.endLine();
        if (this.hidden > 0)
            this.lines.push({ kind: "more", count: this.hidden, text: `... ${this.hidden} more lines not shown` });
        return this.lines;
    }
    push(line) {
        if (this.lines.length < maxTicketLines)
            this.lines.push(line);
        else
            this.hidden += line.kind === "feed" ? line.count : 1;
    }
    // `count` lines of paper fed with nothing on them; consecutive feeds make one line.
    feed(count) {
        if (count <= 0)
            return;
        const last = this.lines[this.lines.length - 1];
        if (this.hidden === 0 && last?.kind === "feed") {
            last.count += count;
            last.text = `feed ${last.count} lines`;
            return;
        }
        if (count <= feedLinesDrawn) {
            for (let i = 0; i < count; ++i)
                this.push({ kind: "text", align: this.align, text: "", spans: [] });
            return;
        }
        this.push({ kind: "feed", count, text: `feed ${count} lines` });
    }
    reset() {
        this.align = "left";
        this.bold = false;
        this.underline = false;
        this.width = 1;
        this.height = 1;
        this.table = cp437High;
    }
    // The next `count` bytes, or undefined when the ticket ends first (and then it ends here).
    take(count, name) {
        if (this.at + count > this.bytes.length) {
            this.at = this.bytes.length;
            this.mark(`${name}: cut short`);
            return undefined;
        }
        const taken = this.bytes.subarray(this.at, this.at + count);
        this.at += count;
        return taken;
    }
    text(text) {
        const last = this.spans[this.spans.length - 1];
        if (last && !last.marker && last.bold === this.bold && last.underline === this.underline && last.width === this.width && last.height === this.height) {
            last.text += text;
            return;
        }
        this.spans.push({ text, bold: this.bold, underline: this.underline, width: this.width, height: this.height });
    }
    mark(label) {
        this.spans.push({ text: `[${label}]`, bold: false, underline: false, width: 1, height: 1, marker: true });
    }
    endLine() {
        const spans = this.spans;
        this.spans = [];
        this.push({ kind: "text", align: this.align, text: spans.map((s) => s.text).join(""), spans });
    }
    box(text) {
        if (this.spans.length > 0)
            this.endLine();
        this.push({ kind: "box", align: this.align, text });
    }
    step() {
        const b = this.bytes[this.at++];
        if (b === 0x0a) {
            this.endLine();
            return true;
        }
        if (b === 0x0d)
            return true;
        if (b === 0x09) {
            this.text("    ");
            return true;
        }
        if (b === 0x1b)
            return this.escape();
        if (b === 0x1d)
            return this.groupSeparator();
        if (b === 0x10)
            return this.dataLinkEscape();
        if (b === 0x1c) {
            const p = this.take(1, "FS");
            if (!p)
                return false;
            if (p[0] !== 0x2e && p[0] !== 0x26)
                this.mark(`FS ${p[0].toString(16)}`);
            return true;
        }
        if (b < 0x20 || b === 0x7f) {
            this.mark(`0x${b.toString(16).padStart(2, "0")}`);
            return true;
        }
        this.text(b < 0x80 ? String.fromCharCode(b) : this.table[b - 0x80]);
        return true;
    }
    escape() {
        const c = this.take(1, "ESC");
        if (!c)
            return false;
        const command = c[0];
        const name = `ESC ${String.fromCharCode(command)}`;
        const one = () => this.take(1, name)?.[0];
        switch (command) {
            case 0x40: // @: initialise
                this.reset();
                return true;
            case 0x45: // E n: emphasis
            case 0x47: { // G n: double strike, printed as emphasis
                const n = one();
                if (n === undefined)
                    return false;
                this.bold = (n & 1) === 1;
                return true;
            }
            case 0x2d: { // - n: underline
                const n = one();
                if (n === undefined)
                    return false;
                this.underline = n === 1 || n === 2 || n === 0x31 || n === 0x32;
                return true;
            }
            case 0x61: { // a n: alignment
                const n = one();
                if (n === undefined)
                    return false;
                const value = n >= 0x30 ? n - 0x30 : n;
                this.align = value === 1 ? "center" : value === 2 ? "right" : "left";
                return true;
            }
            case 0x21: { // ! n: print mode
                const n = one();
                if (n === undefined)
                    return false;
                this.bold = (n & 0x08) !== 0;
                this.height = n & 0x10 ? 2 : 1;
                this.width = n & 0x20 ? 2 : 1;
                this.underline = (n & 0x80) !== 0;
                return true;
            }
            case 0x64: { // d n: print and feed n lines
                const n = one();
                if (n === undefined)
                    return false;
                let feeds = n;
                if (this.spans.length > 0) {
                    this.endLine();
                    feeds -= 1;
                }
                this.feed(feeds);
                return true;
            }
            case 0x74: { // t n: character table
                const n = one();
                if (n === undefined)
                    return false;
                this.table = n === 16 ? windows1252High : cp437High;
                return true;
            }
            case 0x70: { // p m t1 t2: drawer kick
                if (!this.take(3, name))
                    return false;
                this.mark("cash drawer");
                return true;
            }
            default: {
                const count = ignoredEsc[command];
                if (count === undefined) {
                    this.mark(`ESC 0x${command.toString(16).padStart(2, "0")}`);
                    return true;
                }
                return this.take(count, name) !== undefined;
            }
        }
    }
    groupSeparator() {
        const c = this.take(1, "GS");
        if (!c)
            return false;
        const command = c[0];
        const name = `GS ${String.fromCharCode(command)}`;
        switch (command) {
            case 0x21: { // ! n: character size
                const p = this.take(1, name);
                if (!p)
                    return false;
                this.width = ((p[0] >> 4) & 7) + 1;
                this.height = (p[0] & 7) + 1;
                return true;
            }
            case 0x56: { // V m [n]: cut
                const p = this.take(1, name);
                if (!p)
                    return false;
                const m = p[0];
                if (m >= 65 && !this.take(1, name))
                    return false;
                if (this.spans.length > 0)
                    this.endLine();
                const partial = m === 1 || m === 49 || m === 66 || m === 98 || m === 104;
                this.push({ kind: "cut", partial, text: partial ? "- - - partial cut - - -" : "- - - cut - - -" });
                return true;
            }
            case 0x76: { // v 0 m xL xH yL yH d...: raster image
                const header = this.take(6, "GS v 0");
                if (!header)
                    return false;
                const widthBytes = header[2] + header[3] * 256;
                const height = header[4] + header[5] * 256;
                if (!this.take(widthBytes * height, "GS v 0"))
                    return false;
                this.box(`image ${widthBytes * 8}x${height}`);
                return true;
            }
            case 0x6b: // k: barcode
                return this.barcode();
            case 0x28: { // ( X pL pH ...: the extended commands
                const head = this.take(3, "GS (");
                if (!head)
                    return false;
                const length = head[1] + head[2] * 256;
                const body = this.take(length, `GS ( ${String.fromCharCode(head[0])}`);
                if (!body)
                    return false;
                if (head[0] === 0x6b)
                    this.symbol(body);
                else
                    this.mark(`GS ( ${String.fromCharCode(head[0])}`);
                return true;
            }
            default: {
                const count = ignoredGs[command];
                if (count === undefined) {
                    this.mark(`GS 0x${command.toString(16).padStart(2, "0")}`);
                    return true;
                }
                return this.take(count, name) !== undefined;
            }
        }
    }
    barcode() {
        const p = this.take(1, "GS k");
        if (!p)
            return false;
        const m = p[0];
        let data;
        if (m <= 6) {
            const end = this.bytes.indexOf(0, this.at);
            if (end < 0) {
                this.at = this.bytes.length;
                this.mark("GS k: cut short");
                return false;
            }
            data = this.bytes.subarray(this.at, end);
            this.at = end + 1;
        }
        else {
            const n = this.take(1, "GS k");
            if (!n)
                return false;
            const taken = this.take(n[0], "GS k");
            if (!taken)
                return false;
            data = taken;
        }
        const kind = barcodeNames[m];
        if (kind === undefined) {
            this.mark(`barcode type ${m}`);
            return true;
        }
        let shown = latin(data);
        if (kind === "CODE128")
            shown = shown.replace(/^\{[ABC]/, "").replace(/\{\{/g, "{");
        this.box(`barcode ${kind}: ${shown}`);
        return true;
    }
    // GS ( k: cn fn parameters; QR codes (cn 49) and PDF417 (cn 48) are stored, then printed.
    symbol(body) {
        const cn = body[0];
        const fn = body[1];
        if (cn !== 0x31 && cn !== 0x30) {
            this.mark("GS ( k");
            return;
        }
        if (fn === 0x50) {
            // store: cn 80 m data
            const data = body.subarray(3);
            if (cn === 0x31)
                this.qrData = data;
            else
                this.pdfData = data;
            return;
        }
        if (fn === 0x51) {
            const data = cn === 0x31 ? this.qrData : this.pdfData;
            const label = cn === 0x31 ? "QR code" : "PDF417";
            if (data === undefined)
                this.mark(`${label} without data`);
            else
                this.box(`${label}: ${new TextDecoder().decode(data)}`);
            return;
        }
        // model, size, error correction and the like shape the symbol only
    }
    dataLinkEscape() {
        const c = this.take(1, "DLE");
        if (!c)
            return false;
        if (c[0] === 0x04)
            return this.take(1, "DLE EOT") !== undefined; // a status query
        if (c[0] === 0x14) {
            if (!this.take(3, "DLE DC4"))
                return false;
            this.mark("cash drawer");
            return true;
        }
        this.mark(`DLE 0x${c[0].toString(16).padStart(2, "0")}`);
        return true;
    }
}
function escapeHtml(text) {
    return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}
function spanHtml(span) {
    if (span.marker)
        return `<span class="marker">${escapeHtml(span.text)}</span>`;
    const style = [];
    if (span.bold)
        style.push("font-weight:700");
    if (span.underline)
        style.push("text-decoration:underline");
    if (span.height > 1)
        style.push(`font-size:${span.height * 100}%`);
    if (span.width !== span.height)
        style.push(`display:inline-block;transform:scaleX(${span.width / span.height});transform-origin:left`);
    const attribute = style.length > 0 ? ` style="${style.join(";")}"` : "";
    return `<span${attribute}>${escapeHtml(span.text)}</span>`;
}
export function renderTicket(bytes) {
    const lines = new Renderer(bytes).render();
    const html = lines
        .map((line) => {
        switch (line.kind) {
            case "text":
                return `<div class="line" style="text-align:${line.align}">${line.spans.map(spanHtml).join("") || "&nbsp;"}</div>`;
            case "box":
                return `<div class="line" style="text-align:${line.align}"><span class="box">${escapeHtml(line.text)}</span></div>`;
            case "cut":
                return `<div class="cut${line.partial ? " partial" : ""}" role="separator" aria-label="${escapeHtml(line.text)}"></div>`;
            case "feed":
            case "more":
                return `<div class="line ${line.kind}"><span class="marker">${escapeHtml(line.text)}</span></div>`;
        }
    })
        .join("");
    return { lines, html };
}
