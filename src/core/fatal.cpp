/*
 * Prints a message and ends the process with status 101, running no destructors or exit handlers.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanta {

void stop_host(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace corvanta
