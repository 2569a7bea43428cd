#pragma once

#include "config/scheme_form.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace corvanta {

// What the host core asks of the shell that shows the till: a window with a webview and a UI
// thread it runs on. Each toolkit's shell implements it.
class Shell {
  public:
    virtual ~Shell() = default;
    // Loads `url` in the main window; nothing once the window is gone. UI thread only.
    virtual void load(const std::string& url) = 0;
    // Restores a minimised main window and gives it the focus. UI thread only.
    virtual void bring_forward() = 0;
    // Runs `work` on the UI thread, on a later turn of its loop and not before `delay` has
    // passed, whichever thread asks.
    virtual void run_on_ui_thread(std::function<void()> work,
                                  std::chrono::milliseconds delay = {}) = 0;
    // How the shell's webview addresses the host's own schemes (the fallback page's).
    [[nodiscard]] virtual SchemeForm scheme_form() const = 0;
};

} // namespace corvanta
