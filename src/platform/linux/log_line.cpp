#include "core/log.hpp"

#include <cstdio>

namespace corvanta {

// Linux: the standard error stream only, which the session, the service manager or the
// terminal that started the host keeps. One call per line: the stream's lock keeps the lines
// of two threads apart.
void log_line(std::string_view line) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

} // namespace corvanta
