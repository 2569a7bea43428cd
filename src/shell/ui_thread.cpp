#include "shell/ui_thread.hpp"

#include <glib.h>

namespace corvanta {

void run_on_ui_thread(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    // Always through the loop's queue: invoking the default context directly would run the
    // work on the calling thread whenever that thread can take the context, which it can
    // between two iterations of the UI loop, and GTK and WebKit are not thread-safe.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace corvanta
