#pragma once

#include <string>

namespace corvanta {

// Hands `uri` to the system's default handler for its scheme, on a short-lived thread of its
// own so the event loop never waits for the desktop. The outcome is not reported: the main
// window stays where it is either way.
void open_with_system_handler(const std::string& uri);

} // namespace corvanta
