#include "commands/host_commands.hpp"

#include "commands/signatures.hpp"
#include "config/context.hpp"
#include "lib/app_state.hpp"
#include "offline/load_watch.hpp"
#include "theme/theme.hpp"

namespace corvanta {

namespace {

Settlement run_app_info(CommandEnv& env, Window&, const DecodedArgs&) {
    return Settlement::resolve(
        app_info_json(env.context, env.state, env.paths, env.update_manifest_url));
}

Settlement run_shell_ready(CommandEnv& env, Window&, const DecodedArgs&) {
    shell_ready(*env.watch);
    return Settlement::resolve_null();
}

Settlement run_set_window_theme(CommandEnv& env, Window& caller, const DecodedArgs& args) {
    auto result = set_window_theme(args.string(0), env.paths, caller);
    if (!result)
        return Settlement::reject_text(result.error());
    return Settlement::resolve_null();
}

constexpr CommandSpec kCommands[] = {
    {"app_info", signatures::kNone, run_app_info, nullptr},
    {"set_window_theme", signatures::kSetWindowTheme, run_set_window_theme, nullptr},
    {"shell_ready", signatures::kNone, run_shell_ready, nullptr},
};

} // namespace

std::span<const CommandSpec> host_command_table() {
    return kCommands;
}

} // namespace corvanta
