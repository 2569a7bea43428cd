/*
 * Judges the printer's two status bytes, refusing a malformed byte before its flag bits are read;
 * an empty result means no objection.
 */
#include "raw_printer/status_reply.hpp"

#include "raw_printer/print_error.hpp"

namespace corvanta {

std::optional<std::string_view> judge_printer_status(std::uint8_t byte) {
    if (!is_well_formed_status(byte))
        return UnconfirmedReason::kInvalidPrinterStatus;
    if (byte & 0x08)
        return UnconfirmedReason::kPrinterOffline;
    return std::nullopt;
}

std::optional<std::string_view> judge_paper_status(std::uint8_t byte) {
    if (!is_well_formed_status(byte))
        return UnconfirmedReason::kInvalidPaperStatus;
    // Bit 7 is already known to be clear, so this tests bits 5 and 6: 0x12 passes, 0x72 does not.
    if (byte >= 0x20)
        return UnconfirmedReason::kPaperOut;
    return std::nullopt;
}

} // namespace corvanta
