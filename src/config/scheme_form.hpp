#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// How a webview addresses the schemes the host serves itself. WebKit serves a custom scheme
// under its own name (corvanta-offline://localhost/); WebView2 serves the host's answers for a
// host name under http (http://corvanta-offline.localhost/), since its own schemes must be
// registered before the engine starts and keep no origin of their own.
enum class SchemeForm { OwnName, HttpLocalhost };

// The origin of the host's scheme `scheme` in the given form: "corvanta://localhost" or
// "http://corvanta.localhost".
[[nodiscard]] inline std::string scheme_origin(std::string_view scheme, SchemeForm form) {
    if (form == SchemeForm::HttpLocalhost)
        return "http://" + std::string(scheme) + ".localhost";
    return std::string(scheme) + "://localhost";
}

} // namespace corvanta
