#pragma once

namespace corvanta::win32 {

// The exit status of a start that found no webview engine to run on (README names it).
inline constexpr int kMissingRuntimeExitStatus = 3;
// The exit status of a start whose webview engine is there but could not be started, after
// trying again for a while (README names it).
inline constexpr int kEngineFailedExitStatus = 4;

// The Windows host from its entry point to the end of its message loop: the process's exit
// status.
int run_windows_host();

} // namespace corvanta::win32
