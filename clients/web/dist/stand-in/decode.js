// The host's decoding of a command's arguments: its specs in declaration order, the first
// failing one decides, keys it does not know are ignored, the last of a repeated key counts,
// and a document that is not an object reads as an object without members.
import { describeUnexpected } from "./describe.js";
import { bridgeText, fill } from "./description.js";
import { readHostJson } from "./json-text.js";
const u16Max = 65535n;
const u64Max = 2n ** 64n - 1n;
function mismatch(description, form, value, expected) {
    const text = fill(description.mismatch[form], { unexpected: describeUnexpected(value), expected });
    return { ok: false, mismatch: text };
}
function readUnsigned(description, value, max, expected) {
    if (value.kind === "unsigned") {
        if (value.value <= max)
            return { ok: true, value: value.value };
        return mismatch(description, "invalidValue", value, expected);
    }
    if (value.kind === "integer")
        return mismatch(description, "invalidValue", value, expected);
    return mismatch(description, "invalidType", value, expected);
}
function convert(description, spec, value) {
    const expected = description.mismatch.expected[spec.type] ?? spec.type;
    if (value.kind === "null" && spec.optional)
        return { ok: true, value: undefined };
    switch (spec.type) {
        case "string":
            return value.kind === "string" ? { ok: true, value: value.value } : mismatch(description, "invalidType", value, expected);
        case "boolean":
            return value.kind === "boolean" ? { ok: true, value: value.value } : mismatch(description, "invalidType", value, expected);
        case "port": {
            const read = readUnsigned(description, value, u16Max, expected);
            return read.ok ? { ok: true, value: Number(read.value) } : read;
        }
        case "u64":
            return readUnsigned(description, value, u64Max, expected);
        case "bytes": {
            if (value.kind !== "array")
                return mismatch(description, "invalidType", value, expected);
            const byteExpected = description.mismatch.expected["byte"] ?? "u8";
            const bytes = new Uint8Array(value.items.length);
            for (let i = 0; i < value.items.length; ++i) {
                const read = readUnsigned(description, value.items[i], 255n, byteExpected);
                if (!read.ok)
                    return read;
                bytes[i] = Number(read.value);
            }
            return { ok: true, value: bytes };
        }
    }
}
// Decodes the argument text the page API would send for `command`.
export function decodeArguments(description, command, specs, text) {
    const read = readHostJson(text === "" ? "{}" : text);
    if (!read.ok)
        return { ok: false, text: bridgeText(description, "invalid_json", { command, fault: read.description }) };
    const given = new Map();
    if (read.value.kind === "object")
        for (const [key, value] of read.value.members)
            given.set(key, value);
    const values = {};
    for (const spec of specs) {
        const value = given.get(spec.key);
        if (value === undefined) {
            if (!spec.optional)
                return { ok: false, text: bridgeText(description, "missing_key", { command, key: spec.key }) };
            values[spec.key] = undefined;
            continue;
        }
        const converted = convert(description, spec, value);
        if (!converted.ok)
            return { ok: false, text: bridgeText(description, "invalid_args", { key: spec.key, command, mismatch: converted.mismatch }) };
        values[spec.key] = converted.value;
    }
    return { ok: true, values };
}
// The rejection when the page hands a byte buffer to a command that takes arguments.
export function decodeBytePayload(description, command, specs) {
    if (specs.length === 0)
        return { ok: true, values: {} };
    return { ok: false, text: bridgeText(description, "bytes_payload", { command, key: specs[0].key }) };
}
