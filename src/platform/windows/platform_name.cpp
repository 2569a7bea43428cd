/*
 * Names the platform as a view of a string literal.
 */
#include "platform/platform.hpp"

namespace corvanta {

std::string_view platform_name() {
    return "windows";
}

} // namespace corvanta
