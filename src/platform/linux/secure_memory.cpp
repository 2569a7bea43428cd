/*
 * Clears memory with explicit_bzero, which is carried out even when nothing reads the memory
 * afterwards.
 */
#include "core/wipe.hpp"

#include <cstring>

namespace corvanta {

void wipe_memory(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

} // namespace corvanta
