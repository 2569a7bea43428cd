#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

namespace corvanta {

// What the system knows of the bytes written to a TCP connection after the writes returned:
// they only reached its buffers then, and their delivery is told apart from that.

// How many of the bytes written, the end of the stream counted as one, the peer has not yet
// acknowledged: zero once it has taken everything. Where the system tells only whether it has
// (Windows), any count above zero means merely "not yet". Nothing where the system does not
// say (Windows before 10 1703, Wine, and on Windows a connection that is gone).
[[nodiscard]] std::optional<std::size_t> unacknowledged_bytes(asio::ip::tcp::socket& socket);

// How many bytes of the stream the peer has acknowledged since the connection was made, never
// more than it has: compare two readings, whose difference never exceeds what it acknowledged
// between them. Linux counts the start of the stream as one, like its end once that is
// acknowledged, and still tells after the connection failed, so a reset can be judged by what
// came before it. Windows counts data only, may fall short of what was acknowledged (a later
// reading can then even be lower than an earlier one: nothing more was acknowledged), and
// tells nothing once the connection is gone, so keep the readings from before a failure.
// Nothing where the system does not say (Windows before 10 1703, Wine).
[[nodiscard]] std::optional<std::uint64_t> acknowledged_bytes(asio::ip::tcp::socket& socket);

// The error the connection failed with that no call has reported yet (a reset that came in
// while nothing was reading, say), in the category of the runtime's own socket errors; none
// when it holds none. Reading it clears it.
[[nodiscard]] std::error_code pending_socket_error(asio::ip::tcp::socket& socket);

} // namespace corvanta
