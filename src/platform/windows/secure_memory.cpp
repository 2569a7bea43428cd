/*
 * Zeroes memory with a call the compiler may not optimise away.
 */
#include "core/wipe.hpp"

#include <windows.h>

namespace corvanta {

void wipe_memory(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}

} // namespace corvanta
