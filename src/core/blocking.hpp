#pragma once

#include "core/exception_text.hpp"
#include "core/result.hpp"
#include "core/within.hpp"
#include "core/work_threads.hpp"

#include <asio/experimental/concurrent_channel.hpp>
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
// The worker's two words to its waiter: the work has started (false), it has ended (true).
// (The signature carries that flag anyway: a lone error code is ambiguous to the channel's
// traits.)
using DoneChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

// The answer of one piece of work, handed from its thread to the waiting task. The work holds
// the channel only weakly: work that outlives its waiter (and perhaps the event loop the
// channel belongs to) finds it gone and leaves it alone.
template <typename T> struct WorkSlot {
    std::mutex mutex;
    std::optional<Result<T, BlockingFailure>> result;
    std::weak_ptr<DoneChannel> done;
};

// Called under the slot's lock, so the waiter (which takes that lock once woken) always outlives
// this thread's hold on its channel: the channel must never be destroyed here, after its event
// loop may be gone.
template <typename T> void tell_waiter(WorkSlot<T>& slot, bool ended) noexcept {
    try {
        if (auto waiter = slot.done.lock())
            waiter->try_send(std::error_code{}, ended);
    } catch (...) {
    }
}

// The worker's side of one piece of work. `pass` runs a step that reaches the waiter, or skips
// it once the waiter's event loop may be gone; `end` does the same for the last step, the one
// that tells the waiter the work has ended. The work is let go before that: what is left of
// the piece then is its answer, plain data the waiter may not have taken.
template <typename T, typename Pass, typename End>
void do_work(WorkSlot<T>& slot, std::function<T()>& work, Pass&& pass, End&& end) noexcept {
    {
        std::lock_guard lock(slot.mutex);
        pass([&] { tell_waiter(slot, false); });
    }
    // Nothing may leave a worker thread: the process would end for an exception that does.
    std::optional<Result<T, BlockingFailure>> result;
    try {
        result.emplace(work());
    } catch (...) {
        try {
            result.emplace(failure(BlockingFailure{false, current_exception_text()}));
        } catch (...) {
        }
    }
    try {
        work = nullptr;
    } catch (...) {
    }
    // The waiter is woken even when no answer could be kept: it then reports a failure rather
    // than waiting for ever.
    std::lock_guard lock(slot.mutex);
    try {
        slot.result = std::move(result);
    } catch (...) {
    }
    result.reset();
    end([&] { tell_waiter(slot, true); });
}

// Hands `work` to `launch` and waits for it. The limit counts from when the work starts, not
// from when it was handed over: work that waited for a thread has not yet had its time.
template <typename T, typename Launch>
asio::awaitable<Result<T, BlockingFailure>>
await_work(Launch launch, std::function<T()> work,
           std::optional<std::chrono::steady_clock::duration> limit) {
    auto done = std::make_shared<DoneChannel>(co_await asio::this_coro::executor, 2);
    auto slot = std::make_shared<WorkSlot<T>>();
    slot->done = done;
    if (auto launched = launch(slot, std::move(work)); !launched)
        co_return failure(BlockingFailure{false, std::move(launched.error())});
    std::error_code ignored;
    bool finished = co_await done->async_receive(redirect_to(ignored));
    if (!finished) {
        if (limit) {
            finished = co_await finished_within(done->async_receive(redirect_to(ignored)), *limit);
        } else {
            co_await done->async_receive(redirect_to(ignored));
            finished = true;
        }
    }
    std::lock_guard lock(slot->mutex);
    if (!finished)
        co_return failure(BlockingFailure{true, {}});
    if (!slot->result)
        co_return failure(BlockingFailure{false, "the worker gave no answer"});
    co_return std::move(*slot->result);
}
} // namespace detail

// Runs blocking work on a thread of the lane `threads` and waits for it, at most `limit` from
// when a thread takes it up, when a limit is given: work that waited for a thread has not yet
// had its time. Past the limit the work runs on to its end in the background and its answer is
// dropped. Work may outlive the runtime; it never reaches back once `threads` is closed.
// (Callers build `work` into a named variable before the co_await: GCC 12 loses temporaries
// created inside a co_await expression.)
template <typename T>
asio::awaitable<Result<T, BlockingFailure>>
run_blocking(WorkThreads& threads, std::function<T()> work,
             std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
    auto launch = [&threads](std::shared_ptr<detail::WorkSlot<T>> slot,
                             std::function<T()> job) -> Result<void, std::string> {
        return threads.start(
            [slot = std::move(slot), job = std::move(job)](WorkThreads::Piece& piece) mutable {
                detail::do_work(
                    *slot, job, [&piece](auto&& step) { piece.pass(step); },
                    [&piece](auto&& step) { piece.end_with(step); });
            });
    };
    return detail::await_work<T>(std::move(launch), std::move(work), limit);
}

} // namespace corvanta
