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

// A host name is looked up on a thread of its own, so that one slow lookup never holds up the
// next probe's. A lookup whose probe gave up runs on to the system resolver's own time-out and
// its answer is dropped. At most this many run at once; past that, a probe that needs a lookup
// answers unreachable: that many stuck lookups mean the name service answers nobody in time.
inline constexpr unsigned kMostNameLookups = 8;

// How many lookups are running now, those of probes that gave up included.
[[nodiscard]] unsigned running_name_lookups();

} // namespace corvanta
