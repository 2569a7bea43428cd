#pragma once

#include "core/url.hpp"

#include <asio/awaitable.hpp>
#include <chrono>

namespace corvanta {

inline constexpr std::chrono::seconds kHealthProbeLimit{4};

// Whether the web application's server can be reached right now, answered within 4 seconds
// (resolution, connection, request and answer together). For "http" it asks /api/health and
// wants an HTTP/1 answer of any status; for other schemes an accepted connection is enough and
// nothing is sent. Every failure is simply "unreachable".
[[nodiscard]] asio::awaitable<bool>
probe_app_health(Url app_url, std::chrono::steady_clock::duration limit = kHealthProbeLimit);

} // namespace corvanta
