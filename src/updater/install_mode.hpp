#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <vector>

namespace corvanta {

// The Windows update installer's arguments for the install mode of the embedded
// configuration's "plugins" (updater.windows.installMode, "passive" when absent): "passive"
// shows its progress and asks nothing; "quiet" shows nothing either. Any other mode fails.
[[nodiscard]] Result<std::vector<std::string>, std::string>
install_mode_arguments(const Json& plugins);

} // namespace corvanta
