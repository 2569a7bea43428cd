/*
 * Turns IP addresses written as text into bytes in network order, accepting numeric literals only
 * and never looking up a name.
 */
#include "platform/ip_literal.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace corvanta {

std::optional<std::array<unsigned char, 4>> parse_ipv4_literal(const std::string& text) {
    std::array<unsigned char, 4> address{};
    if (InetPtonA(AF_INET, text.c_str(), address.data()) != 1)
        return std::nullopt;
    return address;
}

// "fe80::1" gives fe, 80, thirteen zero bytes and 1.
std::optional<std::array<unsigned char, 16>> parse_ipv6_literal(const std::string& text) {
    std::array<unsigned char, 16> address{};
    if (InetPtonA(AF_INET6, text.c_str(), address.data()) != 1)
        return std::nullopt;
    return address;
}

} // namespace corvanta
