#include "platform/tcp_delivery.hpp"

#include <winsock2.h>

namespace corvanta {

std::optional<std::size_t> unacknowledged_bytes(asio::ip::tcp::socket&) {
    // Winsock reports bytes in flight (SIO_TCP_INFO) but not those still waiting to be sent,
    // nor the end of the stream: no answer is better than a wrong one.
    return std::nullopt;
}

std::optional<std::uint64_t> acknowledged_bytes(asio::ip::tcp::socket&) {
    // SIO_TCP_INFO counts bytes sent and bytes in flight, not bytes acknowledged, and says
    // nothing once the connection has been reset.
    return std::nullopt;
}

std::error_code pending_socket_error(asio::ip::tcp::socket& socket) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0)
        return {};
    return {error, asio::error::get_system_category()};
}

} // namespace corvanta
