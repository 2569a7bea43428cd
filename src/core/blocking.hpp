#pragma once

#include "core/exception_text.hpp"
#include "core/result.hpp"
#include "core/within.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvanta {

// Why blocking work gave no answer: it outlasted its wait, or it ended abnormally (with the
// runtime's description of that: what the work threw, whatever it threw).
struct BlockingFailure {
    bool timed_out = false;
    std::string what;
};

namespace detail {
// (The signature carries a flag: a lone error code is ambiguous to the channel's traits.)
using DoneChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

// The answer of one piece of work, handed from the pool to the waiting task. The work holds
// the channel only weakly: work that outlives its waiter (and perhaps the event loop the
// channel belongs to) finds it gone and leaves it alone.
template <typename T> struct WorkSlot {
    std::mutex mutex;
    std::optional<Result<T, BlockingFailure>> result;
    std::weak_ptr<DoneChannel> done;
};
} // namespace detail

// Runs blocking work on `pool` and waits for it, at most `limit` when one is given. Past the
// limit the work runs on to its end in the background and its answer is dropped.
// (Callers build `work` into a named variable before the co_await: GCC 12 loses temporaries
// created inside a co_await expression.)
template <typename T>
asio::awaitable<Result<T, BlockingFailure>>
run_blocking(asio::thread_pool& pool, std::function<T()> work,
             std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
    auto done = std::make_shared<detail::DoneChannel>(co_await asio::this_coro::executor, 1);
    auto slot = std::make_shared<detail::WorkSlot<T>>();
    slot->done = done;
    asio::post(pool, [slot, work = std::move(work)]() mutable {
        // Nothing may leave a pool thread: the pool ends the process for an exception that does.
        std::optional<Result<T, BlockingFailure>> result;
        try {
            result.emplace(work());
        } catch (...) {
            try {
                result.emplace(failure(BlockingFailure{false, current_exception_text()}));
            } catch (...) {
            }
        }
        // The waiter is woken even when no answer could be kept: it then reports a failure
        // rather than waiting for ever. The wake-up happens under the slot's lock, so the waiter
        // (which takes that lock once woken) always outlives this thread's hold on its channel:
        // the channel must never be destroyed here, after its event loop may be gone.
        std::lock_guard lock(slot->mutex);
        try {
            slot->result = std::move(result);
        } catch (...) {
        }
        try {
            if (auto waiter = slot->done.lock())
                waiter->try_send(std::error_code{}, true);
        } catch (...) {
        }
    });
    std::error_code ignored;
    bool finished = true;
    if (limit) {
        finished = co_await finished_within(done->async_receive(redirect_to(ignored)), *limit);
    } else {
        co_await done->async_receive(redirect_to(ignored));
    }
    std::lock_guard lock(slot->mutex);
    if (!finished)
        co_return failure(BlockingFailure{true, {}});
    if (!slot->result)
        co_return failure(BlockingFailure{false, "the worker gave no answer"});
    co_return std::move(*slot->result);
}

} // namespace corvanta
