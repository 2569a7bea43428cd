#pragma once

#include <chrono>
#include <functional>

namespace corvanta {

// Runs `work` on the UI thread (the default GLib main context), on a later turn of its loop,
// whichever thread asks. The only way back to the UI thread.
void run_on_ui_thread(std::function<void()> work);
// The same, once `delay` has passed.
void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work);

} // namespace corvanta
