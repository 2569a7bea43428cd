/*
 * Builds the JSON answer to app_info from the embedded identity, the running state and the stored
 * theme. A value that cannot be given becomes null, so its key is still present.
 */
#include "commands/app_info.hpp"

#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "core/json.hpp"
#include "core/url.hpp"
#include "platform/platform.hpp"
#include "theme/theme.hpp"

namespace corvanta {

namespace {

constexpr int kPrintProtocol = 4;

} // namespace

std::string app_info_json(const EmbeddedContext& context, const AppState& state, const Paths& paths,
                          std::string_view update_manifest_url) {
    OrderedJson info;
    info["version"] = context.identity.version;
    info["platform"] = platform_name();
    info["identifier"] = context.identity.identifier;
    info["appUrl"] = state.app_url;
    // The parsed form is reported, not the text passed in.
    if (auto manifest = Url::parse(update_manifest_url))
        info["updateManifestUrl"] = manifest->text();
    else
        info["updateManifestUrl"] = nullptr;
    // One get() serves both the test and the value, so the two cannot disagree.
    if (auto pending = state.pending_update.get())
        info["pendingUpdate"] = *pending;
    else
        info["pendingUpdate"] = nullptr;
    info["printProtocol"] = kPrintProtocol;
    info["theme"] = theme_name(load_stored_theme(paths));
    return write_json(info);
}

} // namespace corvanta
