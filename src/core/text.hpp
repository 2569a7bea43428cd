#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// A text as messages quote what the caller gave: in double quotes, with a double quote, a
// backslash, tab, carriage return, line feed and NUL escaped with a backslash and other control
// characters written as \u{XX}.
[[nodiscard]] std::string debug_quoted(std::string_view text);

} // namespace corvanta
