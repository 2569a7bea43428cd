#pragma once

#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace corvanta {

// How background commands do their work. Each settles exactly once, and nothing a command
// throws leaves the thread that ran it: an exception becomes the command's fault answer.

// Runs `work`, which answers a Settlement, on a thread of `lane` (at once, or once one of its
// threads is free) and settles with it. A lane that takes no more work (all its threads busy and
// its waiting places taken, or the host shutting down) settles the call at once with `fault` and
// the lane's words for why. Once the lane is closed the answer goes nowhere: the window it was
// for is gone.
template <typename Work>
void settle_on_lane(WorkThreads& lane, FaultAnswer fault, Responder respond, Work work) {
    auto respond_here = respond;
    auto started = lane.start([fault, respond = std::move(respond),
                               work = std::move(work)](WorkThreads::Piece& piece) mutable {
        std::optional<Settlement> answer;
        {
            // What the work holds (a secret's words among it) goes before the piece counts as
            // ended: a shutdown that saw every piece end finds nothing of them left.
            Work own = std::move(work);
            const Responder keep = [&answer](Settlement settlement) {
                answer = std::move(settlement);
            };
            run_guarded(fault, "the storage worker", keep, [&] { keep(own()); });
        }
        if (answer)
            piece.end_with([&] { respond(std::move(*answer)); });
    });
    if (!started)
        run_guarded(fault, "the storage worker", respond_here,
                    [&] { respond_here(fault(started.error())); });
}

// Starts `task` on the runtime and settles with `answer(result)` when it ends. Several threads
// run the runtime, and a task races its own steps against each other (an operation against its
// time limit): the handlers of one task must never run on two threads at once, so each task
// runs on a strand of its own, and what it creates from its executor (sockets, timers) shares it.
template <typename T, typename Answer>
void settle_task(CommandEnv& env, FaultAnswer fault, Responder respond, asio::awaitable<T> task,
                 Answer answer) {
    asio::co_spawn(asio::make_strand(env.runtime.executor()), std::move(task),
                   [fault, respond = std::move(respond),
                    answer = std::move(answer)](std::exception_ptr thrown, T result) {
                       run_guarded(fault, "the task", respond, [&] {
                           if (thrown)
                               std::rethrow_exception(thrown);
                           respond(answer(std::move(result)));
                       });
                   });
}

} // namespace corvanta
