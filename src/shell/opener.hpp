#pragma once

#include <string>

namespace corvanta {

// Hands `uri` to the system's default handler for its scheme, on a short-lived thread of its
// own so the event loop never waits for the desktop. The outcome is not reported: the main
// window stays where it is either way.
void open_with_system_handler(const std::string& uri);

// Injected into every page: a click that would open an address in a new window (target
// "_blank", or Ctrl or Shift held) asks the opener through the bridge instead. No page is
// granted that command, so such a click does nothing at all.
extern const char* const kLinkClickScript;

} // namespace corvanta
