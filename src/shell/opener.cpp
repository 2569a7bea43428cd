/*
 * Launches an address through GIO on a detached thread that holds its own copy of the string,
 * since the caller's may be gone before the launch ends.
 */
#include "shell/opener.hpp"

#include "core/fatal.hpp"

#include <gio/gio.h>
#include <system_error>
#include <thread>

namespace corvanta {

void open_with_system_handler(const std::string& uri) {
    try {
        std::thread([uri] {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
                g_error_free(error);
        }).detach();
    } catch (const std::system_error&) {
        stop_host("failed to spawn thread");
    }
}

} // namespace corvanta
