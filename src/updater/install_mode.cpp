/*
 * Walks nested configuration objects down to one string and maps it to a single installer switch,
 * or to an error text.
 */
#include "updater/install_mode.hpp"

namespace corvanta {

// A missing or wrongly typed level keeps the default, so an installMode of 3 still yields
// /PASSIVE.
Result<std::vector<std::string>, std::string> install_mode_arguments(const Json& plugins) {
    std::string mode = "passive";
    if (auto updater = plugins.find("updater"); updater != plugins.end() && updater->is_object())
        if (auto windows = updater->find("windows");
            windows != updater->end() && windows->is_object())
            if (auto found = windows->find("installMode");
                found != windows->end() && found->is_string())
                mode = found->get<std::string>();
    if (mode == "passive")
        return std::vector<std::string>{"/PASSIVE"};
    if (mode == "quiet")
        return std::vector<std::string>{"/S"};
    // Matching is exact: "Quiet" or an empty string fails here.
    return failure("the update install mode \"" + mode + "\" is not one this host knows");
}

} // namespace corvanta
