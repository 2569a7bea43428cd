#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

struct HttpAnswer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// One blocking GET of `url` asking for `accept`, following redirects; the whole body in memory.
// TLS peers are verified; a connection that goes quiet for a minute is given up.
[[nodiscard]] Result<HttpAnswer, std::string> http_get(const std::string& url,
                                                       std::string_view accept);

} // namespace corvanta
