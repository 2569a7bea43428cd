/*
 * Turns text into single-line diagnostics. Printable text is built one UTF-8 sequence at a time: a
 * decoder gives length and scalar, a classifier decides whether to escape it. File entries take a
 * separate path that stamps the line and blanks control bytes. No state is kept between calls.
 */
#include "core/log.hpp"

#include <cstdio>

namespace corvanta {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its scalar value; 0
// when the first byte does not start one (overlong forms and surrogates included).
std::size_t utf8_sequence(std::string_view text, char32_t& scalar) {
    // Reads the first byte unchecked, so `text` must not be empty; the loop in printable ensures
    // that.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    scalar = value;
    return length;
}

bool breaks_a_line(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
           c == 0x200f || c == 0x061c;
}

} // namespace

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t at = 0;
    char escape[16];
    while (at < text.size()) {
        char32_t scalar = 0;
        const std::size_t length = utf8_sequence(text.substr(at), scalar);
        std::string_view piece;
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            piece = escape;
        } else if (breaks_a_line(scalar)) {
            if (scalar < 0x80)
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(scalar));
            else
                std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(scalar));
            piece = escape;
        } else {
            piece = text.substr(at, length);
        }
        // A piece goes in whole or not at all, so no escape or character is split. The limit
        // counts escaped output, the suffix comes on top, and N counts source bytes: "abc" plus a
        // line feed at limit 4 gives "abc... (1 more bytes)".
        if (out.size() + piece.size() > limit) {
            out += "... (" + std::to_string(text.size() - at) + " more bytes)";
            return out;
        }
        out += piece;
        // After a bad byte only that byte is skipped, so the next one may start a valid sequence.
        at += length == 0 ? 1 : length;
    }
    return out;
}

std::string log_file_entry(std::chrono::system_clock::time_point at, std::string_view line) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms
    // becomes 23:59:59.999 of the previous day.
    const auto milliseconds_since_1970 = floor<milliseconds>(at);
    const auto day = floor<days>(milliseconds_since_1970);
    const year_month_day date{day};
    const hh_mm_ss time{milliseconds_since_1970 - day};
    char stamp[40];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    std::string entry(stamp);
    entry.reserve(entry.size() + line.size() + 1);
    for (char c : line) {
        const auto code = static_cast<unsigned char>(c);
        entry += code < 0x20 || code == 0x7f ? ' ' : c;
    }
    entry += '\n';
    return entry;
}

} // namespace corvanta
