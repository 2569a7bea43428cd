#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace corvanta {

// Completion token that stores the operation's error in `error` instead of throwing.
inline auto redirect_to(std::error_code& error) {
    return asio::redirect_error(asio::use_awaitable, error);
}

// Runs `operation` against a timer; false when the limit came first. The operation is then
// cancelled, and has finished by the time this returns.
template <typename T>
asio::awaitable<bool> finished_within(asio::awaitable<T> operation,
                                      std::chrono::steady_clock::duration limit) {
    using asio::experimental::awaitable_operators::operator||;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    std::error_code timer_error;
    auto first = co_await (std::move(operation) || timer.async_wait(redirect_to(timer_error)));
    co_return first.index() == 0;
}

} // namespace corvanta
