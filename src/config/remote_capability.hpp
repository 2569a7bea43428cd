#pragma once

#include "config/acl.hpp"
#include "core/url.hpp"

namespace corvanta {

// The window the web application runs in.
inline constexpr const char* kMainWindowLabel = "main";

// The capability start-up adds for the web application: in the main window, its own origin and
// the host's own pages reach the host's commands the till needs, and nothing else.
[[nodiscard]] Capability remote_capability(const Url& app_url);

} // namespace corvanta
