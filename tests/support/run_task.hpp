#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <thread>
#include <vector>

namespace corvanta::testing {

// Runs one task to its end on an io_context of its own, with `threads` threads, and answers
// its result. The task runs on a strand, as the host runs its tasks: with several threads, the
// handlers of a task that races its steps against each other must still run one at a time.
template <typename T> T run_task(asio::awaitable<T> task, unsigned threads = 1) {
    asio::io_context io;
    auto future = asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
    std::vector<std::thread> extra;
    for (unsigned i = 1; i < threads; ++i)
        extra.emplace_back([&] { io.run(); });
    io.run();
    for (auto& thread : extra)
        thread.join();
    return future.get();
}

} // namespace corvanta::testing
