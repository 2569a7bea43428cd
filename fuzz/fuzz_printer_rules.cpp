// The printer address and printer name rules on arbitrary text.
#include "core/text.hpp"
#include "raw_printer/target.hpp"
#include "system_printer/printer_name.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    if (size < 2)
        return 0;
    // High byte first: 0x23 then 0x8C gives 0x238C, which is 9100.
    const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    // Only acceptance is checked: a refusal passes whatever its reason, so a rule that became too
    // strict would go unnoticed here.
    if (auto endpoint = validate_printer_target(text, port)) {
        if (port < 9100 || port > 9103 || endpoint->port() != port)
            __builtin_trap();
        const auto address = endpoint->address();
        if (address.is_loopback() || address.is_unspecified() || address.is_multicast())
            __builtin_trap();
    }
    if (validate_printer_name(text)) {
        // The limit counts Unicode scalars, not bytes: 200 two-byte letters fill 400 bytes and
        // still pass. The empty test comes first because front() and back() need an element.
        const auto chars = utf8_scalars(text);
        if (chars.empty() || chars.size() > 200 || chars.front() == U'-' ||
            is_unicode_white_space(chars.front()) || is_unicode_white_space(chars.back()))
            __builtin_trap();
    }
    return 0;
}
