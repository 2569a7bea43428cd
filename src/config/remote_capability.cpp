#include "config/remote_capability.hpp"

#include "core/fatal.hpp"

#include <string>

namespace corvanta {

namespace {

// The permissions the web application's origin receives, in this order.
constexpr const char* kRemotePermissions[] = {
    "allow-app-info",
    "allow-print-raw",
    "allow-print-raw-v2",
    "allow-print-status-probe",
    "allow-list-system-printers",
    "allow-print-system",
    "allow-save-text-file",
    "allow-set-window-theme",
    "allow-terminal-secret-get",
    "allow-terminal-secret-set",
    "allow-terminal-secret-clear",
    "allow-counter-next",
    "allow-counter-peek",
    "allow-counter-raise-floor",
    "allow-shell-ready",
};

} // namespace

Capability remote_capability(const Url& app_url) {
    Capability capability;
    capability.identifier = "remote-corvanta";
    capability.windows = {kMainWindowLabel};
    capability.local = true;
    capability.remote_patterns = {app_url.origin().serialize() + "/*"};
    for (const char* permission : kRemotePermissions) {
        if (!is_valid_permission_identifier(permission))
            stop_host(std::string("invalid permission identifier ") + permission);
        capability.permissions.emplace_back(permission);
    }
    return capability;
}

} // namespace corvanta
