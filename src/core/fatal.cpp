/*
 * Logs the message, then exits with 101, skipping destructors and atexit handlers.
 */
#include "core/fatal.hpp"
#include "core/log.hpp"

#include <cstdlib>

namespace corvanta {

void stop_host(std::string_view message) {
    log_line(message);
    std::_Exit(101);
}

} // namespace corvanta
