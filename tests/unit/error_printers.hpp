#pragma once

// How gtest shows the services' error values in a failed expectation: code and message.
#include "raw_printer/print_error.hpp"
#include "secrets/secret_error.hpp"

#include <ostream>

namespace corvanta {

inline void PrintTo(const PrintError& error, std::ostream* out) {
    *out << error.code() << ": " << error.message();
}

inline void PrintTo(const SecretError& error, std::ostream* out) {
    *out << error.code() << ": " << error.message();
}

} // namespace corvanta
