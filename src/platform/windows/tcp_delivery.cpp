// The connection statistics are declared for Windows 10 1703 and later only. Nothing here links
// against them: the call is made at run time, and an earlier system answers it with an error.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003 // NTDDI_WIN10_RS2
#endif

#include "platform/tcp_delivery.hpp"

#include <winsock2.h>

#include <mstcpip.h>

namespace corvanta {

namespace {

// The system's statistics of the connection (SIO_TCP_INFO, version 0): nothing where it does
// not keep them (systems before Windows 10 1703, and Wine, which answers WSAEOPNOTSUPP).
std::optional<TCP_INFO_v0> connection_statistics(asio::ip::tcp::socket& socket) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof version, &info,
                   sizeof info, &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info)
        return std::nullopt;
    return info;
}

} // namespace

std::optional<std::size_t> unacknowledged_bytes(asio::ip::tcp::socket& socket) {
    // The statistics count the bytes sent and not yet acknowledged, not those still waiting in
    // the system to be sent, so the count alone never shows that all were taken. The state
    // does: our end of the stream is sent after every byte before it, and its acknowledgement
    // covers them all. So the answer is exact only at zero; until then it is the bytes in
    // flight and our end.
    const auto info = connection_statistics(socket);
    if (!info)
        return std::nullopt;
    switch (info->State) {
    case TCPSTATE_FIN_WAIT_2:
    case TCPSTATE_TIME_WAIT:
        return 0; // our end acknowledged
    case TCPSTATE_ESTABLISHED:
    case TCPSTATE_CLOSE_WAIT: // our end not sent yet
    case TCPSTATE_FIN_WAIT_1:
    case TCPSTATE_CLOSING:
    case TCPSTATE_LAST_ACK: // our end sent, not acknowledged
        return static_cast<std::size_t>(info->BytesInFlight) + 1;
    case TCPSTATE_CLOSED: // reset, or closed in order: the state no longer says which
    case TCPSTATE_LISTEN:
    case TCPSTATE_SYN_SENT:
    case TCPSTATE_SYN_RCVD:
    case TCPSTATE_MAX:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> acknowledged_bytes(asio::ip::tcp::socket&) {
    // The count is wanted after a reset, to tell whether the printer had taken everything
    // before it; nothing says the statistics outlast the connection, and a reading from
    // before the reset would be a guess about what the last acknowledgements covered.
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
