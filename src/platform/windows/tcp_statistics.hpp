#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanta {

// A connection's state as the system's per-connection statistics name it (TCPSTATE), in
// their order. Kept apart from the system's declaration, which only exists when the build
// targets Windows 10 1703 and later.
enum class TcpState {
    closed,
    listen,
    syn_sent,
    syn_received,
    established,
    fin_wait_1,
    fin_wait_2,
    close_wait,
    closing,
    last_ack,
    time_wait,
};

// What of the system's statistics (SIO_TCP_INFO, TCP_INFO_v0) tells about delivery.
struct TcpStatistics {
    TcpState state = TcpState::closed;
    std::uint64_t bytes_out = 0;           // BytesOut: bytes sent
    std::uint32_t bytes_in_flight = 0;     // BytesInFlight: sent, not yet acknowledged
    std::uint32_t bytes_retransmitted = 0; // BytesRetrans: sent again
};

// The answers of unacknowledged_bytes and acknowledged_bytes for one reading of the
// statistics.
struct DeliveryReading {
    std::optional<std::size_t> unacknowledged;
    std::optional<std::uint64_t> acknowledged;

    bool operator==(const DeliveryReading&) const = default;
};

[[nodiscard]] DeliveryReading delivery_reading(const TcpStatistics& statistics);

} // namespace corvanta
