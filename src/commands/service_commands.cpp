#include "commands/service_commands.hpp"

#include "commands/signatures.hpp"
#include "core/runtime.hpp"
#include "core/wipe.hpp"
#include "export/text_export.hpp"
#include "lib/app_state.hpp"
#include "offline/load_watch.hpp"
#include "platform/paths.hpp"
#include "raw_printer/raw_print.hpp"
#include "secrets/terminal_secrets.hpp"
#include "system_printer/system_printer.hpp"
#include "theme/theme.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <exception>

namespace corvanta {

namespace {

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

template <typename Value, typename Error> Settlement settle(const Result<Value, Error>& result) {
    if (!result)
        return Settlement::reject(to_command_error(result.error()));
    if constexpr (std::is_integral_v<Value>)
        return Settlement::resolve(std::to_string(*result));
    else
        return Settlement::resolve(result->to_json());
}

// Runs file work on the pool for blocking work and settles with its answer. A worker that ends
// abnormally (out of memory, say) answers the service's storage error instead of never.
template <typename Work, typename OnAbort>
void on_blocking_pool(CommandEnv& env, Responder respond, Work work, OnAbort on_abort) {
    asio::post(env.runtime.blocking_pool(), [work = std::move(work), on_abort = std::move(on_abort),
                                             respond = std::move(respond)]() mutable {
        Settlement settlement = [&] {
            try {
                return work();
            } catch (const std::exception& error) {
                return on_abort(std::string("the storage worker failed: ") + error.what());
            }
        }();
        respond(std::move(settlement));
    });
}

// Runs one counter operation on the blocking pool; a worker that ends abnormally answers the
// counters' storage error.
template <typename Operation>
void on_counters(CommandEnv& env, DecodedArgs args, Responder respond, Operation operation) {
    on_blocking_pool(
        env, std::move(respond),
        [counters = env.state.counters, args = std::move(args), operation] {
            return settle(operation(*counters, args));
        },
        [](std::string detail) {
            return Settlement::reject(to_command_error(CounterError::io(std::move(detail))));
        });
}

void run_counter_next(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_counters(env, std::move(args), std::move(respond),
                [](CounterStore& store, const DecodedArgs& a) { return store.next(a.string(0)); });
}

void run_counter_peek(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_counters(env, std::move(args), std::move(respond),
                [](CounterStore& store, const DecodedArgs& a) { return store.peek(a.string(0)); });
}

void run_counter_raise_floor(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_counters(env, std::move(args), std::move(respond),
                [](CounterStore& store, const DecodedArgs& a) {
                    return store.raise_floor(a.string(0), a.unsigned_integer(1));
                });
}

void run_save_text_file(CommandEnv& env, DecodedArgs args, Responder respond) {
    if (auto checked = check_export(args.string(0), args.string(1), args.string(2)); !checked) {
        respond(Settlement::reject(to_command_error(checked.error())));
        return;
    }
    auto folder = env.paths.downloads_dir();
    if (!folder) {
        respond(Settlement::reject(to_command_error(ExportError::unavailable(folder.error()))));
        return;
    }
    on_blocking_pool(
        env, std::move(respond),
        [folder = std::move(*folder), args = std::move(args)] {
            return settle(save_export(folder, args.string(0), args.string(2)));
        },
        [](std::string detail) {
            return Settlement::reject(to_command_error(ExportError::io(std::move(detail))));
        });
}

// Starts a printing task on the runtime; settles with its answer, or with an i/o error if the
// task ended abnormally.
template <typename T, typename ToJson>
void spawn_printing(CommandEnv& env, asio::awaitable<Result<T, PrintError>> task, Responder respond,
                    ToJson to_json) {
    asio::co_spawn(env.runtime.executor(), std::move(task),
                   [respond = std::move(respond), to_json](std::exception_ptr thrown,
                                                           Result<T, PrintError> result) {
                       if (thrown) {
                           std::string what = "the print task failed";
                           try {
                               std::rethrow_exception(thrown);
                           } catch (const std::exception& error) {
                               what += std::string(": ") + error.what();
                           } catch (...) {
                           }
                           respond(
                               Settlement::reject(to_command_error(PrintError::io_error(what))));
                       } else if (!result) {
                           respond(Settlement::reject(to_command_error(result.error())));
                       } else {
                           respond(Settlement::resolve(to_json(*result)));
                       }
                   });
}

std::string bytes_written_json(std::uint64_t count) {
    OrderedJson answer;
    answer["bytesWritten"] = count;
    return answer.dump();
}

RawPrintJob print_job_from(DecodedArgs& args) {
    RawPrintJob job;
    job.host = args.string(0);
    job.port = args.port(1);
    job.bytes = args.bytes(2);
    job.job_id = args.optional_string(3);
    return job;
}

void run_print_raw(CommandEnv& env, DecodedArgs args, Responder respond) {
    spawn_printing(env, print_and_log(env.paths, print_job_from(args)), std::move(respond),
                   bytes_written_json);
}

void run_print_raw_v2(CommandEnv& env, DecodedArgs args, Responder respond) {
    RawPrintJob job = print_job_from(args);
    job.deadline_ms = args.unsigned_integer(4);
    job.confirm = args.optional_boolean(5).value_or(false);
    spawn_printing(env, print_and_log(env.paths, std::move(job)), std::move(respond),
                   bytes_written_json);
}

void run_print_status_probe(CommandEnv& env, DecodedArgs args, Responder respond) {
    spawn_printing(env, probe_printer_status(args.string(0), args.port(1)), std::move(respond),
                   [](bool supported) {
                       OrderedJson answer;
                       answer["supported"] = supported;
                       return answer.dump();
                   });
}

// Runs one secret operation on the blocking pool. The arguments (the value, for a set) are
// wiped once the store has answered; a worker that ends abnormally answers the store error.
template <typename Operation>
void on_secrets(CommandEnv& env, DecodedArgs args, Responder respond, Operation operation) {
    on_blocking_pool(
        env, std::move(respond),
        [secrets = env.state.secrets, args = std::move(args), operation]() mutable {
            Settlement settlement = operation(*secrets, args);
            args.wipe_strings();
            return settlement;
        },
        [](std::string detail) {
            return Settlement::reject(
                to_command_error(SecretError::storage_unavailable(std::move(detail))));
        });
}

Settlement settle_void(const Result<void, SecretError>& result) {
    if (!result)
        return Settlement::reject(to_command_error(result.error()));
    return Settlement::resolve_null();
}

void run_terminal_secret_get(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const DecodedArgs& a) {
                   auto secret = get_terminal_secret(store, a.string(0));
                   if (!secret)
                       return Settlement::reject(to_command_error(secret.error()));
                   if (!*secret)
                       return Settlement::resolve_null();
                   Settlement answer = Settlement::resolve(Json(**secret).dump());
                   wipe(**secret);
                   return answer;
               });
}

void run_terminal_secret_set(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const DecodedArgs& a) {
                   return settle_void(set_terminal_secret(store, a.string(0), a.string(1)));
               });
}

void run_terminal_secret_clear(CommandEnv& env, DecodedArgs args, Responder respond) {
    on_secrets(env, std::move(args), std::move(respond),
               [](SecretStore& store, const DecodedArgs& a) {
                   return settle_void(clear_terminal_secret(store, a.string(0)));
               });
}

SystemPrinting system_printing(CommandEnv& env) {
    return SystemPrinting::real(env.state.spooler, env.runtime.blocking_pool());
}

void run_list_system_printers(CommandEnv& env, DecodedArgs, Responder respond) {
    spawn_printing(env, list_system_printers(system_printing(env)), std::move(respond),
                   [](const std::vector<std::string>& names) { return Json(names).dump(); });
}

void run_print_system(CommandEnv& env, DecodedArgs args, Responder respond) {
    SystemPrintJob job;
    job.printer_name = args.string(0);
    job.bytes = args.bytes(1);
    job.job_id = args.optional_string(2);
    job.deadline_ms = args.unsigned_integer(3);
    spawn_printing(env, print_system(system_printing(env), env.paths, std::move(job)),
                   std::move(respond), bytes_written_json);
}

constexpr CommandSpec kCommands[] = {
    {"print_raw", signatures::kPrintRaw, nullptr, run_print_raw},
    {"print_raw_v2", signatures::kPrintRawV2, nullptr, run_print_raw_v2},
    {"print_status_probe", signatures::kPrintStatusProbe, nullptr, run_print_status_probe},
    {"set_window_theme", signatures::kSetWindowTheme, run_set_window_theme, nullptr},
    {"save_text_file", signatures::kSaveTextFile, nullptr, run_save_text_file},
    {"counter_next", signatures::kSeriesKey, nullptr, run_counter_next},
    {"counter_peek", signatures::kSeriesKey, nullptr, run_counter_peek},
    {"counter_raise_floor", signatures::kCounterRaiseFloor, nullptr, run_counter_raise_floor},
    {"shell_ready", signatures::kNone, run_shell_ready, nullptr},
    {"terminal_secret_get", signatures::kSecretKey, nullptr, run_terminal_secret_get},
    {"terminal_secret_set", signatures::kSecretSet, nullptr, run_terminal_secret_set},
    {"terminal_secret_clear", signatures::kSecretKey, nullptr, run_terminal_secret_clear},
    {"list_system_printers", signatures::kNone, nullptr, run_list_system_printers},
    {"print_system", signatures::kPrintSystem, nullptr, run_print_system},
};

} // namespace

std::span<const CommandSpec> service_command_table() {
    return kCommands;
}

} // namespace corvanta
