#pragma once

#include <filesystem>

namespace corvanta {

// From now on every log_line also goes to host.log in `folder` (the application's log folder,
// beside print.log). The program calls it first thing, so that even the instance claim's lines
// reach the file; before it, and in programs that never call it, lines go to the standard
// error stream only.
void keep_host_log_in(std::filesystem::path folder);

} // namespace corvanta
