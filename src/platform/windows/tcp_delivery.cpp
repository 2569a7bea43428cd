// The connection statistics are declared for Windows 10 1703 and later only. Nothing here links
// against them: the call is made at run time, and an earlier system answers it with an error.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003 // NTDDI_WIN10_RS2
#endif

#include "platform/tcp_delivery.hpp"
#include "platform/windows/tcp_statistics.hpp"

#include <winsock2.h>

#include <mstcpip.h>

namespace corvanta {

DeliveryReading delivery_reading(const TcpStatistics& statistics) {
    // What was acknowledged: the bytes sent less those in flight. The system documents
    // BytesOut only as "the total number of bytes sent" and keeps the bytes sent again apart
    // (BytesRetrans); its older extended statistics count retransmitted data in the bytes
    // sent. Taking the bytes sent again off as well is exact if that holds here, and only
    // ever short otherwise, never more: a ticket is never taken for delivered on a guess.
    // Neither count holds the connection's start or end (BytesInFlight, while our end is on
    // its way, may: the count is then one short, which errs the same way). Statistics that do
    // not add up tell nothing.
    std::optional<std::uint64_t> acknowledged;
    const std::uint64_t not_acknowledged =
        std::uint64_t{statistics.bytes_in_flight} + statistics.bytes_retransmitted;
    if (statistics.bytes_out >= not_acknowledged)
        acknowledged = statistics.bytes_out - not_acknowledged;

    // The byte counts say what is in flight, not what still waits in the system to be sent,
    // so they never show on their own that all was taken. The state does: our end of the
    // stream is sent after every byte before it, and its acknowledgement covers them all. So
    // the unacknowledged count is exact only at zero; until then it is the bytes in flight
    // and our end.
    const std::size_t unacknowledged = std::size_t{statistics.bytes_in_flight} + 1;
    switch (statistics.state) {
    case TcpState::fin_wait_2:
    case TcpState::time_wait:
        return {0, acknowledged}; // our end acknowledged
    case TcpState::established:
    case TcpState::close_wait: // our end not sent yet
    case TcpState::fin_wait_1:
    case TcpState::closing:
    case TcpState::last_ack: // our end sent, not acknowledged
        return {unacknowledged, acknowledged};
    case TcpState::closed:
        // Reset, or closed in order: the state no longer says which, and what a connection
        // that is gone still counts in flight need not be what the peer acknowledged.
    case TcpState::listen:
    case TcpState::syn_sent:
    case TcpState::syn_received:
        return {};
    }
    return {};
}

namespace {

std::optional<TcpState> state_of(TCPSTATE state) {
    switch (state) {
    case TCPSTATE_CLOSED:
        return TcpState::closed;
    case TCPSTATE_LISTEN:
        return TcpState::listen;
    case TCPSTATE_SYN_SENT:
        return TcpState::syn_sent;
    case TCPSTATE_SYN_RCVD:
        return TcpState::syn_received;
    case TCPSTATE_ESTABLISHED:
        return TcpState::established;
    case TCPSTATE_FIN_WAIT_1:
        return TcpState::fin_wait_1;
    case TCPSTATE_FIN_WAIT_2:
        return TcpState::fin_wait_2;
    case TCPSTATE_CLOSE_WAIT:
        return TcpState::close_wait;
    case TCPSTATE_CLOSING:
        return TcpState::closing;
    case TCPSTATE_LAST_ACK:
        return TcpState::last_ack;
    case TCPSTATE_TIME_WAIT:
        return TcpState::time_wait;
    case TCPSTATE_MAX:
        return std::nullopt;
    }
    return std::nullopt; // a state this build does not know
}

// The system's statistics of the connection (SIO_TCP_INFO, version 0), read as the delivery
// answers: nothing where it does not keep them (systems before Windows 10 1703, and Wine,
// which answers WSAEOPNOTSUPP).
DeliveryReading read_delivery(asio::ip::tcp::socket& socket) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof version, &info,
                   sizeof info, &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info)
        return {};
    const auto state = state_of(info.State);
    if (!state)
        return {};
    return delivery_reading(
        TcpStatistics{*state, info.BytesOut, info.BytesInFlight, info.BytesRetrans});
}

} // namespace

std::optional<std::size_t> unacknowledged_bytes(asio::ip::tcp::socket& socket) {
    return read_delivery(socket).unacknowledged;
}

std::optional<std::uint64_t> acknowledged_bytes(asio::ip::tcp::socket& socket) {
    return read_delivery(socket).acknowledged;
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
