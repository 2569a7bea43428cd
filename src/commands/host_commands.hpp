#pragma once

#include "commands/dispatcher.hpp"
#include "commands/service_commands.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace corvanta {

// The host's report about itself (host_commands.cpp). It reads the embedded configuration,
// which only the desktop shell's builds carry: the services' table above is built everywhere.
namespace bodies {
Settlement run_app_info(CommandEnv& env, Window& caller, const NoArgs& args);
} // namespace bodies

namespace detail {
template <std::size_t N>
constexpr std::array<CommandSpec, N + 1> first_then(const CommandSpec& first,
                                                    const std::array<CommandSpec, N>& rest) {
    std::array<CommandSpec, N + 1> table{};
    table[0] = first;
    for (std::size_t i = 0; i < N; ++i)
        table[i + 1] = rest[i];
    return table;
}
} // namespace detail

// Every command of the host, one row each, in the order of the configuration's permission
// manifest: the host's report about itself, then the services' commands. Start-up grants the
// web application each of them, and the configuration's list is checked against this one.
inline constexpr auto kCommandRegistry =
    detail::first_then(command<bodies::run_app_info>("app_info")
                           .answering(answers::kAppInfo)
                           .failing_with_text(command_errors::kUnexpectedText),
                       kServiceCommands);
static_assert(names_are_distinct(kCommandRegistry));

// The rows' names and signatures, taken from the table while compiling: they link no body.
inline constexpr auto kCommandNames = names_of(kCommandRegistry);
inline constexpr auto kCommandSignatures = signatures_of(kCommandRegistry);

// The table the host's dispatcher runs.
[[nodiscard]] std::span<const CommandSpec> host_command_table();

// The names of the host's commands, in the table's order.
[[nodiscard]] constexpr std::span<const std::string_view> host_command_names() {
    return kCommandNames;
}

// Whether the command of this name carries a secret in its arguments or its answer; false for
// a name that is no command.
[[nodiscard]] constexpr bool carries_secret(std::string_view command) {
    for (const CommandSignature& signature : kCommandSignatures)
        if (signature.name == command)
            return signature.secrecy == Secrecy::CarriesSecret;
    return false;
}

} // namespace corvanta
