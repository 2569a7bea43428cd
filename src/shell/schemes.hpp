#pragma once

#include "host/scheme_content.hpp"

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanta {

// Registers an asynchronous handler for `scheme` on the web context, on the UI thread. Must
// happen before the first webview loads anything.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

} // namespace corvanta
