#pragma once

#include "core/fatal.hpp"

namespace corvanta {

// The host from its entry point to the end of its event loop. Answers the process's exit
// status; conditions that only a broken build or machine can cause stop the process with a
// fixed message on the standard error stream instead.
int run_host(int argc, char** argv);

} // namespace corvanta
