/*
 * Updates the shared load counters without a lock.
 */
#include "offline/load_watch.hpp"

namespace corvanta {

void raise_to_at_least(std::atomic<std::uint64_t>& value, std::uint64_t floor) {
    std::uint64_t current = value.load();
    // A failed exchange reloads the current value, so the loop ends once another thread has stored
    // enough.
    while (current < floor && !value.compare_exchange_weak(current, floor)) {
    }
}

void shell_ready(LoadWatch& watch) {
    watch.ready_generation.store(watch.generation.load());
}

} // namespace corvanta
