// How the host names a value it found where it expected another: the {unexpected} part of an
// argument mismatch.
import { jsonString, utf8Bytes } from "./text.js";
// The shortest text that reads back as the same double, chosen between fixed and scientific
// notation as the host's C++ library chooses (fixed unless scientific is shorter; a large
// integral value in fixed notation is written exactly), with ".0" added when neither a point
// nor an exponent shows.
export function formatFloat(value) {
    if (!Number.isFinite(value))
        return value > 0 ? "inf" : value < 0 ? "-inf" : "NaN";
    if (value === 0)
        return (Object.is(value, -0) ? "-0" : "0") + ".0";
    const sign = value < 0 ? "-" : "";
    const [mantissa, exponentText] = Math.abs(value).toExponential().split("e");
    const digits = mantissa.replace(".", "");
    const exponent = Number(exponentText); // of the first digit
    const lastDigitExponent = exponent - (digits.length - 1);
    const fixed = digits.length === 1
        ? lastDigitExponent >= -3 && lastDigitExponent <= 4
        : lastDigitExponent >= -(digits.length + 3) && lastDigitExponent <= 5;
    let text;
    if (!fixed) {
        const shownExponent = Math.abs(exponent).toString().padStart(2, "0");
        text =
            (digits.length === 1 ? digits : digits[0] + "." + digits.slice(1)) +
                "e" +
                (exponent < 0 ? "-" : "+") +
                shownExponent;
    }
    else if (lastDigitExponent >= 0) {
        text = BigInt(Math.abs(value)).toString();
    }
    else if (exponent >= 0) {
        text = digits.slice(0, exponent + 1) + "." + digits.slice(exponent + 1);
    }
    else {
        text = "0." + "0".repeat(-exponent - 1) + digits;
    }
    if (!/[.eE]/.test(text))
        text += ".0";
    return sign + text;
}
const shownBytes = 64;
export function describeUnexpected(value) {
    switch (value.kind) {
        case "null":
            return "null";
        case "boolean":
            return value.value ? "boolean `true`" : "boolean `false`";
        case "integer":
        case "unsigned":
            return "integer `" + value.value.toString() + "`";
        case "float":
            return "floating point `" + formatFloat(value.value) + "`";
        case "string": {
            const bytes = utf8Bytes(value.value);
            if (bytes.length <= shownBytes)
                return "string " + jsonString(value.value);
            let cut = shownBytes;
            while (cut > 0 && (bytes[cut] & 0xc0) === 0x80)
                --cut;
            const head = new TextDecoder().decode(bytes.subarray(0, cut));
            return "string " + jsonString(head) + "... (" + bytes.length + " bytes)";
        }
        case "array":
            return "sequence";
        case "object":
            return "map";
    }
}
