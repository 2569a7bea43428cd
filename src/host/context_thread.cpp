/*
 * Runs the building of the embedded context on a separate pthread and hands the outcome back to
 * the waiting caller. Both threads share one Work: the caller sets the form, the new thread writes
 * the result, and the join makes that write visible before it is read.
 */
#include "host/context_thread.hpp"

#include "core/exception_text.hpp"
#include "core/fatal.hpp"

#include <optional>
#include <pthread.h>
#include <string>

namespace corvanta {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct Work {
    SchemeForm form;
    std::optional<Result<EmbeddedContext, std::string>> result;
};

void* materialize(void* data) {
    auto& work = *static_cast<Work*>(data);
    // Nothing thrown may leave the thread: it would end the process without a word.
    try {
        work.result = materialize_embedded_context(work.form);
    } catch (...) {
        work.result = failure(current_exception_text());
    }
    return nullptr;
}

} // namespace

EmbeddedContext materialize_on_context_thread(SchemeForm form) {
    Work work{form, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, materialize, &work);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        stop_host("unable to create thread with 8MiB stack");
    // Work lives in this stack frame, so the thread must have ended before the function returns.
    pthread_join(thread, nullptr);
    if (!work.result || !*work.result)
        stop_host("failed to create the application context: " +
                  (work.result ? work.result->error() : std::string("no result")));
    return std::move(**work.result);
}

} // namespace corvanta
