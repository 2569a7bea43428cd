/*
 * Turns the typed arguments of each service command into a call on that service, and the service's
 * result into the JSON the page receives. Immediate bodies return their Settlement; background
 * bodies get a responder and must see that it is called on each path, including early returns.
 * Counter, export and secret work is handed to a lane of the runtime, while printing is handed
 * over as an awaitable task. Expected failures come back as Result errors and thrown ones go
 * through the service's fault function, so both reach the page as the same kind of error object.
 */
#include "commands/service_commands.hpp"

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "commands/background.hpp"
#include "core/runtime.hpp"
#include "core/wipe.hpp"
#include "export/text_export.hpp"
#include "offline/load_watch.hpp"
#include "platform/paths.hpp"
#include "raw_printer/raw_print.hpp"
#include "secrets/terminal_secrets.hpp"
#include "system_printer/system_printer.hpp"
#include "theme/theme.hpp"

namespace corvanta {

// What each service answers when its command fails by throwing: its own storage or i/o error.
namespace bodies {

// The detail is copied into the error because the view points at a string that settle_fault
// destroys once the answer is sent.
Settlement counter_fault(std::string_view detail) {
    return Settlement::reject(to_command_error(CounterError::io(std::string(detail))));
}
Settlement export_fault(std::string_view detail) {
    return Settlement::reject(to_command_error(ExportError::io(std::string(detail))));
}
Settlement print_fault(std::string_view detail) {
    return Settlement::reject(to_command_error(PrintError::io_error(std::string(detail))));
}
Settlement secret_fault(std::string_view detail) {
    return Settlement::reject(
        to_command_error(SecretError::storage_unavailable(std::string(detail))));
}

} // namespace bodies

namespace {

using bodies::counter_fault;
using bodies::export_fault;
using bodies::print_fault;
using bodies::secret_fault;

// Shared by the counter and export commands: an error becomes a rejection, a value a resolution.
template <typename Value, typename Error> Settlement settle(const Result<Value, Error>& result) {
    if (!result)
        return Settlement::reject(to_command_error(result.error()));
    // An integral value is its own JSON, so 42 resolves as the text 42; other types must offer
    // to_json. A bool counts as integral and would come out as 1, not true.
    if constexpr (std::is_integral_v<Value>)
        return Settlement::resolve(std::to_string(*result));
    else
        return Settlement::resolve(result->to_json());
}

// Runs one counter operation on the counters' lane.
template <typename Operation>
void on_counters(CommandEnv& env, Responder respond, Operation operation) {
    // The fault is passed again although the table row names it too: the guard around the body
    // ends when the body returns, and the operation may run after that.
    settle_on_lane(env.runtime.counter_lane(), counter_fault, std::move(respond),
                   [counters = env.state.counters, operation = std::move(operation)] {
                       return settle(operation(*counters));
                   });
}

} // namespace

void bodies::run_counter_next(CommandEnv& env, SeriesKeyArgs args, Responder respond) {
    // The key is moved into the operation because args ends with this body, possibly before the
    // lane reaches the work.
    on_counters(env, std::move(respond), [key = std::move(args.series_key)](CounterStore& store) {
        return store.next(key);
    });
}

void bodies::run_counter_peek(CommandEnv& env, SeriesKeyArgs args, Responder respond) {
    on_counters(env, std::move(respond), [key = std::move(args.series_key)](CounterStore& store) {
        return store.peek(key);
    });
}

void bodies::run_counter_raise_floor(CommandEnv& env, RaiseFloorArgs args, Responder respond) {
    // The operation needs both the key and the floor, so it keeps the whole argument struct.
    on_counters(env, std::move(respond), [args = std::move(args)](CounterStore& store) {
        return store.raise_floor(args.series_key, args.floor);
    });
}

void bodies::run_save_text_file(CommandEnv& env, SaveTextFileArgs args, Responder respond) {
    // Checked before a folder is looked up or the lane is used, so a refused export writes
    // nothing. The MIME type matters only here; saving uses just the name and the contents.
    if (auto checked = check_export(args.file_name, args.mime_type, args.contents); !checked) {
        respond(Settlement::reject(to_command_error(checked.error())));
        return;
    }
    // A missing folder is answered as unavailable, apart from the i/o error that export_fault
    // gives for a thrown failure.
    auto folder = env.paths.downloads_dir();
    if (!folder) {
        respond(Settlement::reject(to_command_error(ExportError::unavailable(folder.error()))));
        return;
    }
    // The responder is moved away here, which is why the early answers above return at once.
    settle_on_lane(env.runtime.export_lane(), export_fault, std::move(respond),
                   [folder = std::move(*folder), args = std::move(args)] {
                       return settle(save_export(folder, args.file_name, args.contents));
                   });
}

namespace {

// Starts a printing task on the runtime and settles with its answer.
template <typename T, typename ToJson>
void spawn_printing(CommandEnv& env, asio::awaitable<Result<T, PrintError>> task, Responder respond,
                    ToJson to_json) {
    // to_json sees only a successful value; a PrintError is rejected before it is reached. T
    // therefore decides nothing but the shape of the resolved answer.
    settle_task(env, print_fault, std::move(respond), std::move(task),
                [to_json](const Result<T, PrintError>& result) {
                    if (!result)
                        return Settlement::reject(to_command_error(result.error()));
                    return Settlement::resolve(to_json(*result));
                });
}

// A count of 512 gives an object whose one member, bytesWritten, is 512. The raw and system print
// commands share this form, which their rows declare as the answer.
std::string bytes_written_json(std::uint64_t count) {
    OrderedJson answer;
    answer["bytesWritten"] = count;
    return write_json(answer);
}

} // namespace

namespace {

// Only the clock is replaced, so that printing reads the same time source as the rest of the
// environment; other options keep their defaults.
RawPrintOptions raw_print_options(const CommandEnv& env) {
    RawPrintOptions options;
    options.clock = env.clock;
    return options;
}

} // namespace

void bodies::run_print_raw(CommandEnv& env, PrintRawArgs args, Responder respond) {
    // deadline_ms and confirm are not set here and keep the defaults of RawPrintJob;
    // run_print_raw_v2 fills them.
    RawPrintJob job;
    job.host = std::move(args.host);
    job.port = args.port;
    job.bytes = std::move(args.bytes);
    job.job_id = std::move(args.job_id);
    spawn_printing(env, print_and_log(env.paths, std::move(job), raw_print_options(env)),
                   std::move(respond), bytes_written_json);
}

void bodies::run_print_raw_v2(CommandEnv& env, PrintRawV2Args args, Responder respond) {
    RawPrintJob job;
    job.host = std::move(args.host);
    job.port = args.port;
    job.bytes = std::move(args.bytes);
    job.job_id = std::move(args.job_id);
    job.deadline_ms = args.deadline_ms;
    // confirm is optional for the page: left out, it means false.
    job.confirm = args.confirm.value_or(false);
    spawn_printing(env, print_and_log(env.paths, std::move(job), raw_print_options(env)),
                   std::move(respond), bytes_written_json);
}

void bodies::run_print_status_probe(CommandEnv& env, PrintStatusProbeArgs args, Responder respond) {
    // False is a resolved answer, not a failure: the page gets supported as false, and only a
    // PrintError rejects the call.
    spawn_printing(env, probe_printer_status(std::move(args.host), args.port), std::move(respond),
                   [](bool supported) {
                       OrderedJson answer;
                       answer["supported"] = supported;
                       return write_json(answer);
                   });
}

namespace {

// Runs one secret operation on the secrets' lane. The arguments (the value, for a set) are
// wiped once the store has answered, however its call ends.
template <typename Args, typename Operation>
void on_secrets(CommandEnv& env, Args args, Responder respond, Operation operation) {
    // The lambda owns the arguments and is mutable because wiping changes them. Operations
    // therefore take them by const reference and leave the wiping to this helper.
    settle_on_lane(env.runtime.secret_lane(), secret_fault, std::move(respond),
                   [secrets = env.state.secrets, args = std::move(args), operation]() mutable {
                       struct WipeOnExit {
                           Args& args;
                           ~WipeOnExit() { wipe_strings(args); }
                       } wiped{args};
                       // The Settlement is built before the guard's destructor runs, and it owns
                       // its text, so wiping the arguments cannot damage the answer.
                       return operation(*secrets, args);
                   });
}

// Stands in for settle where a success has no value to write.
Settlement settle_void(const Result<void, SecretError>& result) {
    if (!result)
        return Settlement::reject(to_command_error(result.error()));
    return Settlement::resolve_null();
}

} // namespace

void bodies::run_terminal_secret_get(CommandEnv& env, SecretKeyArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const SecretKeyArgs& a) {
                   auto secret = get_terminal_secret(store, a.key);
                   // Two checks for two layers: the outer one is a store failure, which rejects;
                   // the inner one is a key with no secret, which resolves with null.
                   if (!secret)
                       return Settlement::reject(to_command_error(secret.error()));
                   if (!*secret)
                       return Settlement::resolve_null();
                   // Moved on to the bridge, which wipes it once the engine has its copy.
                   Settlement answer = Settlement::resolve(secret_json_string(**secret));
                   // The answer already holds its own JSON text, so this clears only the plain
                   // value read from the store. It has to come after the conversion.
                   wipe(**secret);
                   return answer;
               });
}

void bodies::run_terminal_secret_set(CommandEnv& env, SecretSetArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const SecretSetArgs& a) {
                   return settle_void(set_terminal_secret(store, a.key, a.value));
               });
}

void bodies::run_terminal_secret_clear(CommandEnv& env, SecretKeyArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const SecretKeyArgs& a) {
                   return settle_void(clear_terminal_secret(store, a.key));
               });
}

namespace {

// Gathers what both system printing commands need: the shared spooler, the runtime's work threads
// and the environment's clock.
SystemPrinting system_printing(CommandEnv& env) {
    return SystemPrinting::real(env.state.spooler, env.runtime.work_threads(), env.clock);
}

} // namespace

void bodies::run_list_system_printers(CommandEnv& env, NoArgs, Responder respond) {
    // An empty list of printers still resolves; only a PrintError rejects.
    spawn_printing(env, list_system_printers(system_printing(env)), std::move(respond),
                   [](const std::vector<std::string>& names) { return write_json(Json(names)); });
}

void bodies::run_print_system(CommandEnv& env, PrintSystemArgs args, Responder respond) {
    SystemPrintJob job;
    job.printer_name = std::move(args.printer_name);
    job.bytes = std::move(args.bytes);
    job.job_id = std::move(args.job_id);
    job.deadline_ms = args.deadline_ms;
    spawn_printing(env, print_system(system_printing(env), env.paths, std::move(job)),
                   std::move(respond), bytes_written_json);
}

// Runs on the thread that delivers the bridge's calls and returns its answer directly. Errors are
// plain texts, matching the row's failing_with_text.
Settlement bodies::run_set_window_theme(CommandEnv& env, Window& caller, const ThemeArgs& args) {
    auto result = set_window_theme(args.theme, env.paths, caller);
    if (!result)
        return Settlement::reject_text(result.error());
    return Settlement::resolve_null();
}

Settlement bodies::run_shell_ready(CommandEnv& env, Window&, const NoArgs&) {
    // The watch is dereferenced unchecked, so the environment must hold one before this command
    // can be dispatched.
    shell_ready(*env.watch);
    return Settlement::resolve_null();
}

std::span<const CommandSpec> service_command_table() {
    // The span views a constant with static storage, so a Dispatcher may keep it for as long as it
    // lives.
    return kServiceCommands;
}

} // namespace corvanta
