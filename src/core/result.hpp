#pragma once

#include <tl/expected.hpp>

#include <utility>

namespace corvanta {

// Every fallible call across a module boundary answers with a value, never an exception.
template <typename T, typename E> using Result = tl::expected<T, E>;

template <typename E> [[nodiscard]] constexpr tl::unexpected<E> failure(E error) {
    return tl::unexpected<E>(std::move(error));
}

} // namespace corvanta

// Propagation for plain functions that answer a Result: the failure of the expression (a
// Result) is answered as it is, moved, and the function goes on only when it succeeded. The
// enclosing function's error type must be constructible from the expression's. A failure that needs
// context added is not plain propagation: write that one out.
//
//     TRY(store(file));                     // a Result<void, E>, or a value not needed
//     TRY_ASSIGN(window.width, member(...)); // the value into an existing target
//     TRY_ASSIGN(auto file, load());         // ... or into a new variable
//
// TRY is one statement. TRY_ASSIGN is several (so that it can declare its target): it stands
// only where a declaration may, never as the unbraced body of an if or a loop.
#define TRY(...)                                                                                   \
    do {                                                                                           \
        if (auto corvanta_tried_ = (__VA_ARGS__); !corvanta_tried_)                                \
            return ::corvanta::failure(std::move(corvanta_tried_).error());                        \
    } while (false)

#define TRY_ASSIGN(target, ...)                                                                    \
    CORVANTA_TRY_ASSIGN_(target, CORVANTA_TRY_JOIN_(corvanta_tried_, __COUNTER__), __VA_ARGS__)
#define CORVANTA_TRY_ASSIGN_(target, tried, ...)                                                   \
    auto tried = (__VA_ARGS__);                                                                    \
    if (!tried)                                                                                    \
        return ::corvanta::failure(std::move(tried).error());                                      \
    target = std::move(*tried)
#define CORVANTA_TRY_JOIN_(a, b) CORVANTA_TRY_JOIN_TWICE_(a, b)
#define CORVANTA_TRY_JOIN_TWICE_(a, b) a##b
