#pragma once

#include <string_view>

namespace corvanta {

// The system the host runs on, as app_info reports it ("linux", "windows").
[[nodiscard]] std::string_view platform_name();

// This host's key among the platforms of an update's release document ("linux-x86_64",
// "windows-x86_64").
[[nodiscard]] std::string_view update_platform();

} // namespace corvanta
