#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvanta {

std::string OsError::message() const {
    char buffer[256] = {};
    // The GNU strerror_r may answer with a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OsError last_os_error() {
    return OsError{errno};
}

} // namespace corvanta
