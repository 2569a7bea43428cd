#pragma once

#include "host/host_services.hpp"

#include <string>

namespace corvanta {

// The host's facilities on Linux: XDG folders, the session's Secret Service, the CUPS spooler
// and the update checker over HTTP(S). `identifier` names the application's folders and its
// secrets.
[[nodiscard]] PlatformServices linux_platform_services(const std::string& identifier);

} // namespace corvanta
