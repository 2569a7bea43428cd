/*
 * Moves whole buffers through a file descriptor, looping over the partial counts that write and
 * read may answer and repeating calls a signal interrupted.
 */
#include "platform/linux/fd_io.hpp"

#include <cerrno>
#include <unistd.h>

namespace corvanta {

Result<void, OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failure(last_os_error());
        }
        // A short write leaves the rest for the next round: 10 bytes with 4 written leave 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Result<std::string, OsError> read_all(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(last_os_error());
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace corvanta
