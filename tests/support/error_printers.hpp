#pragma once

// How gtest shows the services' error values in a failed expectation: code and message.
#include "core/service_error.hpp"

#include <concepts>
#include <ostream>

namespace corvanta {

template <typename Error>
concept ServiceErrorValue = std::derived_from<Error, ServiceError<Error, typename Error::Kind>>;

// Constrained rather than taking the base: gtest's own catch-all PrintTo matches the derived
// type exactly, and only a more constrained template of the same shape wins over it.
template <ServiceErrorValue Error> void PrintTo(const Error& error, std::ostream* out) {
    *out << error.code() << ": " << error.message();
}

} // namespace corvanta
