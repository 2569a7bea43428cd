// The judgement of the printer's status replies. The input is a reply stream as the virtual
// printer scripts it: one byte per query, printer status then paper status.
#include "raw_printer/status_reply.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t printer = data[i];
        const std::uint8_t paper = data[i + 1];
        // Fixed bits 1 and 4 set, 0 and 7 clear; bit 3 is "offline".
        const bool printer_ok = (printer & 0x93) == 0x12 && !(printer & 0x08);
        if (printer_ok != !judge_printer_status(printer).has_value())
            __builtin_trap();
        // Bits 5 and 6 report the paper end.
        const bool paper_ok = (paper & 0x93) == 0x12 && !(paper & 0x60);
        if (paper_ok != !judge_paper_status(paper).has_value())
            __builtin_trap();
    }
    return 0;
}
