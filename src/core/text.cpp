/*
 * Decodes UTF-8 strictly and builds the text helpers on that one decoder. The functions that walk
 * a byte string call sequence_at at an index below the size, then advance by the length it
 * returns, or by one byte when that is 0, so their loops always move on. They differ in what a
 * malformed byte does: it is quoted in hex, replaced, counted as one, or ends the check.
 */
#include "core/text.hpp"

#include <cstdio>

namespace corvanta {

namespace {

// The well-formed UTF-8 sequence at `at`: its scalar value and length; a length of 0 when the
// byte there does not start one.
struct Sequence {
    char32_t value = 0;
    std::size_t length = 0;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80)
        return {lead, 1};
    // `minimum` is the smallest value that needs this many bytes; anything lower is an overlong
    // form. C0 80 decodes to 0, below 0x80, and is refused. A lead byte matching no pattern keeps
    // length 0.
    if ((lead & 0xe0) == 0xc0)
        length = 2, value = lead & 0x1f, minimum = 0x80;
    else if ((lead & 0xf0) == 0xe0)
        length = 3, value = lead & 0x0f, minimum = 0x800;
    else if ((lead & 0xf8) == 0xf0)
        length = 4, value = lead & 0x07, minimum = 0x10000;
    // Checked before the loop reads on, so a sequence cut off by the end of the text counts as
    // malformed and nothing past the end is read.
    bool well_formed = length != 0 && at + length <= text.size();
    for (std::size_t k = 1; well_formed && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        well_formed = (next & 0xc0) == 0x80;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3f);
    }
    // Surrogates and values past the Unicode limit are refused even when the bit pattern fits: F4
    // 90 80 80 would give 0x110000.
    well_formed = well_formed && value >= minimum && value <= 0x10ffff &&
                  !(value >= 0xd800 && value <= 0xdfff);
    return well_formed ? Sequence{value, length} : Sequence{};
}

} // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    char escaped[16];
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = sequence_at(text, i);
        if (sequence.length == 0) {
            // Not text: the byte itself, never shown raw.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
            // Only one byte is passed over, so the rest is examined afresh: E2 82 41 comes out as
            // \xe2\x82A.
            ++i;
            continue;
        }
        const char32_t c = sequence.value;
        switch (c) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                out += escaped;
            } else {
                // The source bytes are copied as they stand, so no encoder is needed.
                out.append(text.substr(i, sequence.length));
            }
        }
        i += sequence.length;
    }
    return out + "\"";
}

std::u32string utf8_scalars(std::string_view text) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = sequence_at(text, i);
        out += sequence.length == 0 ? U'\uFFFD' : sequence.value;
        i += sequence.length == 0 ? 1 : sequence.length;
    }
    return out;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_at(text, i).length;
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

TextLength utf8_length(std::string_view text) {
    TextLength length;
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = sequence_at(text, i);
        ++length.scalars;
        // A malformed byte has value 0 here and counts as one unit, as U+FFFD would.
        length.utf16_units += sequence.value > 0xffff ? 2 : 1;
        i += sequence.length == 0 ? 1 : sequence.length;
    }
    return length;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::size_t utf16_length(std::u32string_view text) {
    // Scalars above 0xFFFF need a surrogate pair, so U+1F600 adds 2.
    std::size_t units = 0;
    for (char32_t c : text)
        units += c > 0xffff ? 2 : 1;
    return units;
}

} // namespace corvanta
