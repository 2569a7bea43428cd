#include "platform/tcp_delivery.hpp"

#include <cstddef>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace corvanta {

std::optional<std::size_t> unacknowledged_bytes(asio::ip::tcp::socket& socket) {
    // Written but unacknowledged bytes, the FIN included: zero once the peer has taken all.
    int queued = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return static_cast<std::size_t>(queued);
}

namespace {

// The kernel's connection report as far as the acknowledged byte count (kernel 4.1 on). The C
// library's copy of the report ends before it, and the kernel's own header cannot stand beside
// the C library's; the report only ever grows at its end, so this layout stays valid.
struct ConnectionReport {
    tcp_info known;
    std::uint64_t pacing_rate;
    std::uint64_t max_pacing_rate;
    std::uint64_t bytes_acked;
};
static_assert(offsetof(ConnectionReport, bytes_acked) == 120);

} // namespace

std::optional<std::uint64_t> acknowledged_bytes(asio::ip::tcp::socket& socket) {
    ConnectionReport report{};
    socklen_t length = sizeof report;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &report, &length) != 0 ||
        length < sizeof report) // an older kernel fills less
        return std::nullopt;
    return report.bytes_acked;
}

std::error_code pending_socket_error(asio::ip::tcp::socket& socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return {};
    return {error, asio::error::get_system_category()};
}

} // namespace corvanta
