#pragma once

#include <string_view>

namespace corvanta {

// The host from its entry point to the end of its event loop. Answers the process's exit
// status; conditions that only a broken build or machine can cause stop the process with a
// fixed message on the standard error stream instead.
int run_host(int argc, char** argv);

// Writes `message` to the standard error stream and ends the process abnormally.
[[noreturn]] void stop_host(std::string_view message);

// The script that marks every main-frame document with the empty attribute data-native-shell.
extern const char* const kShellMarkScript;

} // namespace corvanta
