/*
 * Answers two fixed names for this build: platform and update target.
 */
#include "platform/platform.hpp"

namespace corvanta {

std::string_view platform_name() {
    return "linux";
}

std::string_view update_platform() {
    return "linux-x86_64";
}

} // namespace corvanta
