#pragma once

#include <string_view>

namespace corvanta {

// The system the host runs on, as app_info reports it ("linux", "windows").
[[nodiscard]] std::string_view platform_name();

} // namespace corvanta
