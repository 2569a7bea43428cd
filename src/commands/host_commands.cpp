/*
 * Builds the host's report about itself within the call, and hands out the compile-time command
 * table as a span.
 */
#include "commands/host_commands.hpp"

#include "commands/app_info.hpp"

namespace corvanta {

Settlement bodies::run_app_info(CommandEnv& env, Window&, const NoArgs&) {
    return Settlement::resolve(
        app_info_json(env.context, env.state, env.paths, env.update_manifest_url));
}

std::span<const CommandSpec> host_command_table() {
    return kCommandRegistry;
}

} // namespace corvanta
