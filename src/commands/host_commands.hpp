#pragma once

#include "commands/dispatcher.hpp"

#include <span>

namespace corvanta {

// The host's commands that are built, in the order of the command table. A command whose
// service is not built yet is absent, and the bridge answers that it is not found.
[[nodiscard]] std::span<const CommandSpec> host_command_table();

} // namespace corvanta
