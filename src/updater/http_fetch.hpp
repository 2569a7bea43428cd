#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

struct HttpAnswer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// One blocking GET of `url` asking for `accept`, following redirects; the whole body in memory.
// TLS peers are verified; a connection that goes quiet for a minute is given up. A stop
// requested on `stop` (from any thread) ends the transfer at once with an error, and every
// later one before it starts: the host's exit never waits for a server that does not answer.
[[nodiscard]] Result<HttpAnswer, std::string>
http_get(const std::string& url, std::string_view accept, std::stop_token stop);

// The error text of a transfer ended by a stop request.
inline constexpr std::string_view kTransferAbandoned =
    "the transfer was abandoned because the host is exiting";

} // namespace corvanta
