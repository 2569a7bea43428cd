#pragma once

#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <utility>

namespace corvanta {

// How background commands do their work. Each settles exactly once, and nothing a command
// throws leaves the thread that ran it: an exception becomes the command's fault answer.

// Runs `work`, which answers a Settlement, on the pool for blocking work and settles with it.
template <typename Work>
void settle_on_blocking_pool(CommandEnv& env, FaultAnswer fault, Responder respond, Work work) {
    asio::post(env.runtime.blocking_pool(),
               [fault, respond = std::move(respond), work = std::move(work)]() mutable {
                   run_guarded(fault, "the storage worker", respond, [&] { respond(work()); });
               });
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
