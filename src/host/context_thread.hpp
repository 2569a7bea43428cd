#pragma once

#include "config/context.hpp"

namespace corvanta {

// Materialises the embedded context on a thread of its own with an 8 MiB stack and waits for
// it; the host's own content at its origin in `form`. Stops the host when the thread cannot be
// made or the context cannot be built: only a broken build or machine causes either.
[[nodiscard]] EmbeddedContext materialize_on_context_thread(SchemeForm form);

} // namespace corvanta
