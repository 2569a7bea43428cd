#pragma once

#include "core/result.hpp"
#include "raw_printer/print_error.hpp"

#include <asio/ip/tcp.hpp>
#include <string_view>

namespace corvanta {

// The address of a network receipt printer: a literal IPv4 or IPv6 address of a private or
// link-local network (no host names, no zone index, nothing looked up) and a port of 9100 to
// 9103. The host is judged before the port.
[[nodiscard]] Result<asio::ip::tcp::endpoint, PrintError>
validate_printer_target(std::string_view host, std::uint16_t port);

} // namespace corvanta
