/*
 * Turns the configuration document built into the program, a JSON text, into the typed context the
 * host runs on. Each section is copied out through one lookup helper, and the first missing or
 * mistyped value ends the work with a text naming it, so a caller gets a complete context or none.
 * Permissions are registered before capabilities, because a capability naming an undeclared
 * permission is refused. The application identifier can also be read by a separate, shorter path
 * that parses the document afresh and shares no state with the full build.
 */
#include "config/context.hpp"

namespace corvanta {

namespace {

// The shell's default permission sets. The shell offers only a few read-only app and window
// commands; the other facilities have no commands in this shell, so their sets grant nothing.
std::vector<Permission> shell_permission_sets() {
    // The empty sets still have to be declared: a capability that lists "shell:menu:default" would
    // otherwise be refused for naming an unknown permission.
    return {
        {"shell:app:default", {kShellAppVersion, kShellAppName}, {}},
        {"shell:event:default", {}, {}},
        {"shell:image:default", {}, {}},
        {"shell:menu:default", {}, {}},
        {"shell:path:default", {}, {}},
        {"shell:resources:default", {}, {}},
        {"shell:tray:default", {}, {}},
        {"shell:webview:default", {}, {}},
        {"shell:window:default", {kShellWindowTitle}, {}},
    };
}

// Returns a copy, so the result does not depend on `object` afterwards. When `object` is not a
// JSON object the lookup finds nothing, so a number in the window list is reported as a missing
// `label`.
template <typename T> Result<T, std::string> member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return failure(std::string("missing `") + key + "`");
    // A value of the wrong type makes the conversion throw; catching it here keeps bad
    // configuration an ordinary error result for the callers.
    try {
        return it->template get<T>();
    } catch (const Json::exception& error) {
        return failure(std::string("`") + key + "`: " + error.what());
    }
}

// Every key read here is required: the defaults in WindowConfig do not stand in for a missing one.
Result<WindowConfig, std::string> read_window(const Json& object) {
    WindowConfig window;
    TRY_ASSIGN(window.label, member<std::string>(object, "label"));
    TRY_ASSIGN(window.title, member<std::string>(object, "title"));
    TRY_ASSIGN(window.url, member<std::string>(object, "url"));
    TRY_ASSIGN(window.width, member<int>(object, "width"));
    TRY_ASSIGN(window.height, member<int>(object, "height"));
    TRY_ASSIGN(window.min_width, member<int>(object, "minWidth"));
    TRY_ASSIGN(window.min_height, member<int>(object, "minHeight"));
    TRY_ASSIGN(window.create, member<bool>(object, "create"));
    TRY_ASSIGN(const std::vector<int> colour, member<std::vector<int>>(object, "backgroundColor"));
    // The length is checked first because the components are indexed 0 to 3 below.
    if (colour.size() != 4)
        return failure(std::string("`backgroundColor` must have four components"));
    // The range has to be checked while the values are still ints: the cast to eight bits would
    // turn 256 into 0 and -1 into 255.
    for (int component : colour)
        if (component < 0 || component > 255)
            return failure(std::string("`backgroundColor` components must be 0 to 255"));
    window.background =
        Rgba{static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
             static_cast<std::uint8_t>(colour[2]), static_cast<std::uint8_t>(colour[3])};
    TRY_ASSIGN(const std::string throttling, member<std::string>(object, "backgroundThrottling"));
    // Only the exact text "disabled" turns throttling off; any other string leaves it on.
    window.background_throttling = throttling != "disabled";
    return window;
}

// Checks only that the keys exist and have the right types. Whether the permissions are declared
// is decided later by the authority, and `remote` must be present even as an empty list.
Result<Capability, std::string> read_capability(const Json& object) {
    Capability capability;
    TRY_ASSIGN(capability.identifier, member<std::string>(object, "identifier"));
    TRY_ASSIGN(capability.description, member<std::string>(object, "description"));
    TRY_ASSIGN(capability.windows, member<std::vector<std::string>>(object, "windows"));
    TRY_ASSIGN(capability.local, member<bool>(object, "local"));
    TRY_ASSIGN(capability.remote_patterns, member<std::vector<std::string>>(object, "remote"));
    TRY_ASSIGN(capability.permissions, member<std::vector<std::string>>(object, "permissions"));
    return capability;
}

} // namespace

// The pointer refers into `windows`, so it must not be kept past a change to that list or the end
// of the context.
const WindowConfig* EmbeddedContext::find_window(std::string_view label) const {
    for (const auto& window : windows)
        if (window.label == label)
            return &window;
    return nullptr;
}

Result<EmbeddedContext, std::string> materialize_context(std::string_view config_json,
                                                         std::span<const EmbeddedFile> assets,
                                                         SchemeForm form) {
    auto document = parse_json(config_json);
    if (!document)
        return failure("embedded configuration is not JSON: " + document.error().description);
    const Json& root = *document;
    if (!root.is_object())
        return failure(std::string("embedded configuration is not an object"));

    EmbeddedContext context;
    // Only a view is stored: the file table must outlive the context.
    context.assets = assets;
    context.authority = Authority(scheme_origin(kLocalScheme, form));

    TRY_ASSIGN(const Json identity, member<Json>(root, "identity"));
    TRY_ASSIGN(context.identity.product_name, member<std::string>(identity, "productName"));
    TRY_ASSIGN(context.identity.version, member<std::string>(identity, "version"));
    TRY_ASSIGN(context.identity.identifier, member<std::string>(identity, "identifier"));
    TRY_ASSIGN(context.identity.description, member<std::string>(identity, "description"));
    TRY_ASSIGN(context.identity.package_name, member<std::string>(identity, "packageName"));

    TRY_ASSIGN(const Json windows, member<Json>(root, "windows"));
    if (!windows.is_array())
        return failure(std::string("`windows` is not a list"));
    for (const auto& entry : windows) {
        auto window = read_window(entry);
        if (!window)
            return failure("window: " + window.error());
        context.windows.push_back(std::move(*window));
    }

    TRY_ASSIGN(const Json security, member<Json>(root, "security"));
    TRY_ASSIGN(context.csp, member<std::string>(security, "csp"));
    // Must be present, but is kept as raw JSON and not examined here.
    TRY_ASSIGN(context.plugins, member<Json>(root, "plugins"));

    TRY_ASSIGN(const Json manifest, member<Json>(root, "permissionManifest"));
    TRY_ASSIGN(context.manifest_commands, member<std::vector<std::string>>(manifest, "commands"));
    // Each command yields a pair: counter_next gives "allow-counter-next" and "deny-counter-next",
    // each naming just that command.
    for (const auto& command : context.manifest_commands) {
        context.authority.add_permission({allow_permission_for(command), {command}, {}});
        context.authority.add_permission({deny_permission_for(command), {}, {command}});
    }
    for (auto& set : shell_permission_sets())
        context.authority.add_permission(std::move(set));

    TRY_ASSIGN(const Json capabilities, member<Json>(root, "capabilities"));
    if (!capabilities.is_array())
        return failure(std::string("`capabilities` is not a list"));
    for (const auto& entry : capabilities) {
        auto capability = read_capability(entry);
        if (!capability)
            return failure("capability: " + capability.error());
        TRY(context.authority.add_capability(std::move(*capability)));
    }
    return context;
}

Result<EmbeddedContext, std::string> materialize_embedded_context(SchemeForm form) {
    return materialize_context(generated::kEmbeddedConfig, generated::kEmbeddedFiles, form);
}

// Reads nothing beyond `identity`, so it still answers when a later section, such as `windows`,
// would make the full build fail.
Result<std::string, std::string> embedded_identifier() {
    auto document = parse_json(generated::kEmbeddedConfig);
    if (!document)
        return failure("embedded configuration is not JSON: " + document.error().description);
    if (!document->is_object())
        return failure(std::string("embedded configuration is not an object"));
    TRY_ASSIGN(const Json identity, member<Json>(*document, "identity"));
    return member<std::string>(identity, "identifier");
}

} // namespace corvanta
