#pragma once

#include <cstddef>

namespace corvanta {

// Overwrites memory that held a secret with zeros, with the system's own call that the
// compiler may not drop as a dead store.
void wipe_memory(void* data, std::size_t size);

} // namespace corvanta
