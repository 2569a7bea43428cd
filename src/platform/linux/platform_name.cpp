/*
 * Answers a literal, so the returned view stays valid for the program's whole life.
 */
#include "platform/platform.hpp"

namespace corvanta {

std::string_view platform_name() {
    return "linux";
}

} // namespace corvanta
