/*
 * Both names are string literals, so the returned views never dangle.
 */
#include "platform/platform.hpp"

namespace corvanta {

std::string_view platform_name() {
    return "windows";
}

std::string_view update_platform() {
    return "windows-x86_64";
}

} // namespace corvanta
