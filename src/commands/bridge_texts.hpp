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

// A call the bridge could not read at all: only a page that bypasses the page API sends one.
inline constexpr std::string_view kMalformedCallText = "malformed bridge message";

// The bridge failed on its own way to the command (the permission check, the shell's own
// commands): what failed is in `detail`.
[[nodiscard]] inline std::string not_handled_text(std::string_view command,
                                                  std::string_view detail) {
    return "the host could not handle command " + std::string(command) + ": " + std::string(detail);
}

} // namespace corvanta
