#pragma once

#include "config/acl.hpp"
#include "core/url.hpp"

#include <span>
#include <string_view>

namespace corvanta {

// The window the web application runs in.
inline constexpr const char* kMainWindowLabel = "main";

// The capability start-up adds for the web application: in the main window, its own origin and
// the host's own pages reach the host's commands the till needs, and nothing else. `commands`
// are the host's commands in the order of its table; each is granted by its allow permission.
[[nodiscard]] Capability remote_capability(const Url& app_url,
                                           std::span<const std::string_view> commands);

} // namespace corvanta
