#pragma once

#include <functional>

namespace corvanta {

// Runs `work` on the UI thread (the default GLib main context). From the UI thread itself it
// runs at once; from any other thread it is queued. The only way back to the UI thread.
void run_on_ui_thread(std::function<void()> work);

} // namespace corvanta
