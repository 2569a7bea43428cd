#pragma once

#include <string>

namespace corvanta {

// An operating-system failure as the operator sees it: the system's own text for the error
// followed by " (os error N)".
struct OsError {
    int code = 0;

    [[nodiscard]] std::string message() const;
};

[[nodiscard]] OsError last_os_error();

} // namespace corvanta
