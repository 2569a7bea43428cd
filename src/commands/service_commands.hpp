#pragma once

#include "commands/dispatcher.hpp"

#include <span>

namespace corvanta {

// The commands of the till's own services (printing, numbered series, exports, secrets,
// theme, readiness): everything the host offers besides reporting about itself, on any system.
[[nodiscard]] std::span<const CommandSpec> service_command_table();

} // namespace corvanta
