#pragma once

#include "commands/answers.hpp"
#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

#include <array>
#include <span>

namespace corvanta {

// The bodies of the till's services' commands and what each service answers when a body
// throws (service_commands.cpp). Declared here so that the table below can stay a constant,
// which the fuzz targets read without linking any of them.
namespace bodies {

Settlement print_fault(std::string_view detail);
Settlement export_fault(std::string_view detail);
Settlement secret_fault(std::string_view detail);
Settlement counter_fault(std::string_view detail);

void run_print_raw(CommandEnv& env, PrintRawArgs args, Responder respond);
void run_print_raw_v2(CommandEnv& env, PrintRawV2Args args, Responder respond);
void run_print_status_probe(CommandEnv& env, PrintStatusProbeArgs args, Responder respond);
void run_list_system_printers(CommandEnv& env, NoArgs args, Responder respond);
void run_print_system(CommandEnv& env, PrintSystemArgs args, Responder respond);
void run_save_text_file(CommandEnv& env, SaveTextFileArgs args, Responder respond);
Settlement run_set_window_theme(CommandEnv& env, Window& caller, const ThemeArgs& args);
void run_terminal_secret_get(CommandEnv& env, SecretKeyArgs args, Responder respond);
void run_terminal_secret_set(CommandEnv& env, SecretSetArgs args, Responder respond);
void run_terminal_secret_clear(CommandEnv& env, SecretKeyArgs args, Responder respond);
void run_counter_next(CommandEnv& env, SeriesKeyArgs args, Responder respond);
void run_counter_peek(CommandEnv& env, SeriesKeyArgs args, Responder respond);
void run_counter_raise_floor(CommandEnv& env, RaiseFloorArgs args, Responder respond);
Settlement run_shell_ready(CommandEnv& env, Window& caller, const NoArgs& args);

} // namespace bodies

// The commands of the till's own services (printing, numbered series, exports, secrets,
// theme, readiness): everything the host offers besides reporting about itself, on any system.
// The rows are in the order the configuration's permission manifest lists the commands; the
// host's table (host_commands.hpp) puts its own first.
inline constexpr std::array kServiceCommands{
    command<bodies::run_print_raw>("print_raw", bodies::print_fault)
        .answering(answers::kBytesWritten)
        .failing_with(command_errors::kPrintRaw),
    command<bodies::run_print_raw_v2>("print_raw_v2", bodies::print_fault)
        .answering(answers::kBytesWritten)
        .failing_with(command_errors::kPrintRawV2),
    command<bodies::run_print_status_probe>("print_status_probe", bodies::print_fault)
        .answering(answers::kProbe)
        .failing_with(command_errors::kStatusProbe),
    command<bodies::run_list_system_printers>("list_system_printers", bodies::print_fault)
        .answering(shape::kStringArray)
        .failing_with(command_errors::kListSystemPrinters),
    command<bodies::run_print_system>("print_system", bodies::print_fault)
        .answering(answers::kBytesWritten)
        .failing_with(command_errors::kPrintSystem),
    command<bodies::run_save_text_file>("save_text_file", bodies::export_fault)
        .answering(answers::kExport)
        .failing_with(command_errors::kSaveTextFile),
    command<bodies::run_set_window_theme>("set_window_theme")
        .failing_with_text(command_errors::kSetWindowTheme),
    command<bodies::run_terminal_secret_get>("terminal_secret_get", bodies::secret_fault,
                                             Secrecy::CarriesSecret)
        .answering(shape::kNullableString)
        .failing_with(command_errors::kSecretRead),
    command<bodies::run_terminal_secret_set>("terminal_secret_set", bodies::secret_fault,
                                             Secrecy::CarriesSecret)
        .failing_with(command_errors::kSecretSet),
    command<bodies::run_terminal_secret_clear>("terminal_secret_clear", bodies::secret_fault)
        .failing_with(command_errors::kSecretRead),
    command<bodies::run_counter_next>("counter_next", bodies::counter_fault)
        .answering(shape::kInteger)
        .failing_with(command_errors::kCounterNext),
    command<bodies::run_counter_peek>("counter_peek", bodies::counter_fault)
        .answering(shape::kInteger)
        .failing_with(command_errors::kCounterPeek),
    command<bodies::run_counter_raise_floor>("counter_raise_floor", bodies::counter_fault)
        .answering(shape::kInteger)
        .failing_with(command_errors::kCounterRaiseFloor),
    command<bodies::run_shell_ready>("shell_ready")
        .failing_with_text(command_errors::kUnexpectedText),
};
static_assert(names_are_distinct(kServiceCommands));

// The table the dispatcher runs where the host's own commands are not built.
[[nodiscard]] std::span<const CommandSpec> service_command_table();

} // namespace corvanta
