#pragma once

#include <tl/expected.hpp>

namespace corvanta {

// Every fallible call across a module boundary answers with a value, never an exception.
template <typename T, typename E> using Result = tl::expected<T, E>;

template <typename E> [[nodiscard]] constexpr tl::unexpected<E> failure(E error) {
    return tl::unexpected<E>(std::move(error));
}

} // namespace corvanta
