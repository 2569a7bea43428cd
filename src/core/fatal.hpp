#pragma once

#include <string_view>

namespace corvanta {

// For conditions only a broken build or machine can cause: writes `message` to the standard
// error stream and ends the process abnormally. Never reaches the web application.
[[noreturn]] void stop_host(std::string_view message);

} // namespace corvanta
