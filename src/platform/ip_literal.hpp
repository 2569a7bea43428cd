#pragma once

#include <array>
#include <optional>
#include <string>

namespace corvanta {

// The system's strict reading of an IP address literal (inet_pton): exactly the dotted-quad
// or the colon form, with no spaces, brackets, zone index or names. Nothing for anything else.
[[nodiscard]] std::optional<std::array<unsigned char, 4>>
parse_ipv4_literal(const std::string& text);
[[nodiscard]] std::optional<std::array<unsigned char, 16>>
parse_ipv6_literal(const std::string& text);

} // namespace corvanta
