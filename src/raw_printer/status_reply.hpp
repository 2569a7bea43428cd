#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta {

// A well-formed real-time status byte: bits 1 and 4 set, bits 0 and 7 clear.
[[nodiscard]] constexpr bool is_well_formed_status(std::uint8_t byte) {
    return (byte & 0x93) == 0x12;
}

// Why a reply to the printer status query (DLE EOT 1) or to the paper status query (DLE EOT 4)
// does not confirm the ticket, if it does not.
[[nodiscard]] std::optional<std::string_view> judge_printer_status(std::uint8_t byte);
[[nodiscard]] std::optional<std::string_view> judge_paper_status(std::uint8_t byte);

} // namespace corvanta
