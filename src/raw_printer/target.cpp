/*
 * Decides whether a ticket may be sent to a host and port, and builds the endpoint for it. The
 * host is parsed as IPv4, then as IPv6, and an address is kept only if its range is allowed.
 */
#include "raw_printer/target.hpp"

#include "platform/ip_literal.hpp"

#include <array>
#include <optional>
#include <string>

namespace corvanta {

namespace {

bool is_private_v4(const std::array<unsigned char, 4>& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

} // namespace

Result<asio::ip::tcp::endpoint, PrintError> validate_printer_target(std::string_view host,
                                                                    std::uint16_t port) {
    // The system's strict reading takes exactly the literal forms: no spaces, brackets, zone index
    // or names.
    const std::string text(host);
    std::optional<asio::ip::address> address;
    if (text.find('\0') == std::string::npos) {
        if (auto v4 = parse_ipv4_literal(text)) {
            if (is_private_v4(*v4))
                address = asio::ip::address_v4(*v4);
        } else if (auto parsed_v6 = parse_ipv6_literal(text)) {
            const auto& v6 = *parsed_v6;
            // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0
            // does not.
            const bool link_local = v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80;
            bool mapped = v6[10] == 0xff && v6[11] == 0xff;
            for (int i = 0; i < 10; ++i)
                mapped = mapped && v6[i] == 0;
            if (link_local || (mapped && is_private_v4({v6[12], v6[13], v6[14], v6[15]})))
                address = asio::ip::address_v6(v6); // flow information 0, scope 0
        }
    }
    // Still empty for unparsable text and for well-formed addresses outside the allowed ranges
    // alike.
    if (!address)
        return failure(PrintError::host_not_private(text));
    if (port < kFirstPrinterPort || port > kLastPrinterPort)
        return failure(PrintError::port_not_allowed(port));
    return asio::ip::tcp::endpoint(*address, port);
}

} // namespace corvanta
