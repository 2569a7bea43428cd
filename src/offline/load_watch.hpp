#pragma once

#include <atomic>
#include <cstdint>

namespace corvanta {

// Shared between the command layer, the page-load handler and every watchdog task. Four
// independent atomics; no lock.
struct LoadWatch {
    // Number of the most recent navigation to the application origin.
    std::atomic<std::uint64_t> generation{0};
    // Highest generation that needs no more watching.
    std::atomic<std::uint64_t> ready_generation{0};
    // Highest generation whose early probe found the server unreachable.
    std::atomic<std::uint64_t> failed_probe_generation{0};
    // Set when a watchdog showed the slow view; consumed by the next watchdog.
    std::atomic<bool> slow_shown{false};
};

// Raises `value` to at least `floor`, keeping the larger value under concurrent raises.
void raise_to_at_least(std::atomic<std::uint64_t>& value, std::uint64_t floor);

// The shell_ready command: everything started so far needs no more watching. Stores the
// current generation, not the caller's, so that a late report from an older document also
// silences the tasks of every navigation started before it.
void shell_ready(LoadWatch& watch);

} // namespace corvanta
