// The UI-thread check of every shell: each shell's ui_thread.cpp says which thread that is.
#include "shell/ui_thread.hpp"

#include "core/fatal.hpp"

#include <string>

namespace corvanta {

#if CORVANTA_UI_THREAD_CHECKS
void assert_ui_thread(std::source_location caller) {
    if (on_ui_thread())
        return;
    stop_host(std::string("corvanta: ") + caller.function_name() +
              " must run on the UI thread, and ran on another (" + caller.file_name() + ":" +
              std::to_string(caller.line()) + ")");
}
#endif

} // namespace corvanta
