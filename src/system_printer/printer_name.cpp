/*
 * Checks a printer name before the spooler is asked about it. Length counts Unicode scalars, not
 * bytes: 200 two-byte letters pass although they take 400 bytes.
 */
#include "system_printer/printer_name.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace corvanta {

namespace {

bool is_control(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

} // namespace

Result<void, PrintError> validate_printer_name(std::string_view name) {
    const std::u32string chars = utf8_scalars(name);
    // The empty test must come first, because front() and back() need at least one character.
    const bool valid = !chars.empty() && chars.size() <= kMaxPrinterNameChars &&
                       chars.front() != U'-' && !is_unicode_white_space(chars.front()) &&
                       !is_unicode_white_space(chars.back()) &&
                       std::none_of(chars.begin(), chars.end(), is_control);
    if (!valid)
        return failure(PrintError::printer_name_invalid());
    return {};
}

} // namespace corvanta
