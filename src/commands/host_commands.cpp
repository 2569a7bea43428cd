#include "commands/host_commands.hpp"

#include "commands/app_info.hpp"
#include "commands/service_commands.hpp"

#include <vector>

namespace corvanta {

namespace {

Settlement run_app_info(CommandEnv& env, Window&, const NoArgs&) {
    return Settlement::resolve(
        app_info_json(env.context, env.state, env.paths, env.update_manifest_url));
}

} // namespace

std::span<const CommandSpec> host_command_table() {
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> commands{immediate_command<NoArgs, run_app_info>("app_info")};
        const auto services = service_command_table();
        commands.insert(commands.end(), services.begin(), services.end());
        return commands;
    }();
    return table;
}

} // namespace corvanta
