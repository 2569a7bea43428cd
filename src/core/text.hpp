#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// A text as messages quote what the caller gave: in double quotes, with a double quote, a
// backslash, tab, carriage return, line feed and NUL escaped with a backslash, other control
// characters (C0, DEL and C1) written as \u{XX}, and each byte that is not part of well-formed
// UTF-8 written as \xNN: nothing reaches the operator's message raw.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// The Unicode scalar values of a UTF-8 text. A byte that does not start a well-formed sequence
// reads as U+FFFD, so a count over the result never exceeds the byte count.
[[nodiscard]] std::u32string utf8_scalars(std::string_view text);

// Whether the text is well-formed UTF-8 throughout.
[[nodiscard]] bool is_utf8(std::string_view text);

// The length of a UTF-8 text read as utf8_scalars reads it, counted without a copy of the text
// (which may be a secret).
struct TextLength {
    std::size_t scalars = 0;
    std::size_t utf16_units = 0;
};
[[nodiscard]] TextLength utf8_length(std::string_view text);

// Unicode's White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// The number of UTF-16 code units the text needs.
[[nodiscard]] std::size_t utf16_length(std::u32string_view text);

} // namespace corvanta
