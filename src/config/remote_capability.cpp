/*
 * Builds the main window's capability from the application's URL and a command list. It only
 * returns the value: nothing is granted until an Authority that already knows those permissions
 * accepts it.
 */
#include "config/remote_capability.hpp"

#include "core/fatal.hpp"

#include <string>

namespace corvanta {

Capability remote_capability(const Url& app_url, std::span<const std::string_view> commands) {
    Capability capability;
    capability.identifier = "remote-corvanta";
    capability.windows = {kMainWindowLabel};
    capability.local = true;
    // The slash ends the host part, so a longer host name with the same beginning does not match.
    capability.remote_patterns = {app_url.origin().serialize() + "/*"};
    for (std::string_view command : commands) {
        std::string permission = allow_permission_for(command);
        if (!is_valid_permission_identifier(permission))
            stop_host("invalid permission identifier " + permission);
        capability.permissions.push_back(std::move(permission));
    }
    return capability;
}

} // namespace corvanta
