#include "shell/ui_thread.hpp"

#include "core/exception_text.hpp"
#include "core/log.hpp"

#include <glib.h>
#include <string>
#include <unistd.h>

namespace corvanta {

namespace {

// Runs the boxed work once; an exception cannot cross the C frames of the loop, where it would
// end the process.
gboolean run_boxed(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        log_line("corvanta: work on the UI thread failed: " + current_exception_text());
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

bool on_ui_thread() {
    GMainContext* ui = g_main_context_default();
    if (g_main_context_is_owner(ui))
        return true;
    // The loop holds the context for as long as it runs, so a thread that can take it now runs
    // while no loop does: set-up before it or exit work after it, on the first thread only.
    // Other threads never take it, not even for a moment: the loop could fail to start meanwhile.
    if (::gettid() != ::getpid())
        return false;
    if (!g_main_context_acquire(ui))
        return false;
    g_main_context_release(ui);
    return true;
}

} // namespace corvanta
