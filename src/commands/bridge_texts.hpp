#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// The bridge's refusals of a call before any command runs, as the page reads them.

// No capability grants the command to the calling page (every name not in the registry).
[[nodiscard]] inline std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// Permitted, but no command of that name: only a registry out of step with the permissions.
[[nodiscard]] inline std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

} // namespace corvanta
