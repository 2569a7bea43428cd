#pragma once

#include "config/acl.hpp"
#include "config/assets.hpp"
#include "config/scheme_form.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/rgba.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url; // replaced by the start URL before the main window is built
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool create = true;
    Rgba background;
    bool background_throttling = true;
};

// Where the host serves its own content (the embedded files). Pages of this origin count as
// "content served by the host itself" for the permission authority: kLocalOrigin in WebKit's
// address form, scheme_origin(kLocalScheme, form) in any.
inline constexpr const char* kLocalScheme = "corvanta";
inline constexpr const char* kLocalOrigin = "corvanta://localhost";

// The shell's own commands, which only the configured capability grants (to local content).
inline constexpr const char* kShellAppVersion = "shell.app.version";
inline constexpr const char* kShellAppName = "shell.app.name";
inline constexpr const char* kShellWindowTitle = "shell.window.title";

// Everything the program carries in itself, materialised once at start-up.
struct EmbeddedContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::string csp;
    Json plugins;
    std::vector<std::string> manifest_commands;
    Authority authority{kLocalOrigin};
    std::span<const EmbeddedFile> assets;

    // First window whose label equals `label` exactly, or null.
    [[nodiscard]] const WindowConfig* find_window(std::string_view label) const;
};

// Builds the context from the embedded configuration document and file table. Fails with a
// description when the document is not what the build should have produced. The host's own
// content is served at its origin in `form`, the address form of the shell's webview.
[[nodiscard]] Result<EmbeddedContext, std::string>
materialize_context(std::string_view config_json, std::span<const EmbeddedFile> assets,
                    SchemeForm form = SchemeForm::OwnName);

// The context this program was built with.
[[nodiscard]] Result<EmbeddedContext, std::string>
materialize_embedded_context(SchemeForm form = SchemeForm::OwnName);

// The application identifier of the embedded configuration, read on its own: for what the
// program needs before the context is built (its log folder, for the very first lines).
[[nodiscard]] Result<std::string, std::string> embedded_identifier();

} // namespace corvanta
