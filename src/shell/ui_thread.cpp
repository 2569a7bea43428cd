#include "shell/ui_thread.hpp"

#include "core/exception_text.hpp"

#include <cstdio>
#include <glib.h>

namespace corvanta {

namespace {

// Runs the boxed work once; an exception cannot cross the C frames of the loop, where it would
// end the process.
gboolean run_boxed(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        std::fprintf(stderr, "corvanta: work on the UI thread failed: %s\n",
                     current_exception_text().c_str());
        std::fflush(stderr);
    }
    return G_SOURCE_REMOVE;
}

void free_boxed(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void run_on_ui_thread(std::function<void()> work) {
    // Always through the loop's queue: invoking the default context directly would run the
    // work on the calling thread whenever that thread can take the context, which it can
    // between two iterations of the UI loop, and GTK and WebKit are not thread-safe.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(work)),
                    free_boxed);
}

void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_boxed,
                       new std::function<void()>(std::move(work)), free_boxed);
}

} // namespace corvanta
