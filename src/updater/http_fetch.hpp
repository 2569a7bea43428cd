#pragma once

#include "core/result.hpp"

#include <cstddef>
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

// What a fetch accepts from the server.
struct FetchRules {
    // The most body bytes taken: a larger announced length (Content-Length) ends the transfer
    // before the body is read, and a body that runs past it ends it there.
    std::size_t max_body = 0;
    // Whether plain http is spoken at all (test and demo builds against local servers); https
    // otherwise, for the address asked and for every redirect.
    bool allow_http = false;
    // Tests only: a file of certificate authorities trusted instead of the system's.
    std::string authorities{};
};

// One blocking GET of `url` asking for `accept`, the whole body in memory. Redirects are
// followed (at most 5) only to the same host and only to https (or http where the rules allow
// it); any other one fails the fetch before it is asked. TLS peers are verified; a connection
// slower than 1 KiB/s for a minute, or an answer slower than its largest size at 64 KiB/s plus a
// minute, is given up. A stop requested on `stop` (from any thread) ends
// the transfer at once with an error, and every later one before it starts: the host's exit
// never waits for a server that does not answer. Error texts carry the server's addresses
// made printable.
[[nodiscard]] Result<HttpAnswer, std::string> http_get(const std::string& url,
                                                       std::string_view accept,
                                                       const FetchRules& rules,
                                                       std::stop_token stop);

// The error text of a transfer ended by a stop request.
inline constexpr std::string_view kTransferAbandoned =
    "the transfer was abandoned because the host is exiting";

} // namespace corvanta
