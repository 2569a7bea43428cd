#pragma once

#include "core/result.hpp"
#include "raw_printer/print_error.hpp"

#include <cstddef>
#include <string_view>

namespace corvanta {

inline constexpr std::size_t kMaxPrinterNameChars = 200;

// A name the spooler could hold: 1 to 200 characters, no leading "-", no white space at
// either end, no control character.
[[nodiscard]] Result<void, PrintError> validate_printer_name(std::string_view name);

} // namespace corvanta
