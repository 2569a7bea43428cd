#pragma once

namespace corvanta::win32 {

// The UI thread's queue of work handed over by other threads (shell/ui_thread.hpp): started on
// the UI thread before its message loop runs, stopped once the loop has ended. Work handed
// over before the start waits for it; work handed over after the stop is dropped.
void start_ui_queue();
void stop_ui_queue();

} // namespace corvanta::win32
