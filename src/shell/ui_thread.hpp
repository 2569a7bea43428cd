#pragma once

#include <chrono>
#include <functional>
#include <source_location>

namespace corvanta {

// Runs `work` on the UI thread (the default GLib main context), on a later turn of its loop,
// whichever thread asks. The only way back to the UI thread.
void run_on_ui_thread(std::function<void()> work);
// The same, once `delay` has passed.
void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work);

// Whether the calling thread is the UI thread: the one that owns the default GLib main context
// while its loop runs. Before the loop runs and after it has ended nobody owns the context;
// then the process's first thread, which runs the loop, is the UI thread.
[[nodiscard]] bool on_ui_thread();

// Stops the host, naming the caller, when it runs off the UI thread. GTK and WebKit fail far
// from such a call, or not at all until a till is busy; debug and sanitizer builds stop at the
// call instead. Release builds check nothing.
#if CORVANTA_UI_THREAD_CHECKS
void assert_ui_thread(std::source_location caller = std::source_location::current());
#else
inline void assert_ui_thread(std::source_location = std::source_location::current()) {}
#endif

} // namespace corvanta
