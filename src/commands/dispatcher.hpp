#pragma once

#include "commands/arguments.hpp"
#include "commands/command_error.hpp"
#include "commands/decode.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvanta {

class Paths;
class Runtime;
class Window;
struct AppState;
struct EmbeddedContext;
struct LoadWatch;

// How a call ends: the page's promise resolves with `json`, or is rejected with it (a
// CommandError object, or a JSON string for the bridge's own texts and set_window_theme).
struct Settlement {
    enum class Outcome { Resolve, Reject };
    Outcome outcome;
    std::string json;

    [[nodiscard]] static Settlement resolve(std::string json) {
        return {Outcome::Resolve, std::move(json)};
    }
    [[nodiscard]] static Settlement resolve_null() { return {Outcome::Resolve, "null"}; }
    [[nodiscard]] static Settlement reject_text(std::string_view text) {
        return {Outcome::Reject, json_string(text)};
    }
    [[nodiscard]] static Settlement reject(const CommandError& error) {
        return {Outcome::Reject, error.to_json()};
    }
};

// Settles a call, from any thread. The dispatcher hands commands a responder that settles only
// once and never throws.
using Responder = std::function<void(Settlement)>;

// What the host supplies to commands: the application (context, paths, runtime), its state
// and the load watch. Lives until the process ends, so background tasks may keep references.
struct CommandEnv {
    const EmbeddedContext& context;
    AppState& state;
    std::shared_ptr<LoadWatch> watch;
    const Paths& paths;
    Runtime& runtime;
    std::string update_manifest_url;
};

struct CommandSpec;

// A command's answer when its body failed by throwing, given the words for what was thrown:
// the service's own storage or i/o error, or an error text for commands without one.
using FaultAnswer = Settlement (*)(std::string_view detail);

// Decodes the page's arguments for the command, then runs its body (immediate commands) or
// starts it on the runtime (background commands). When decoding fails it answers the bridge's
// rejection text and runs nothing.
using CommandStart = Result<void, std::string> (*)(const CommandSpec& spec, CommandEnv& env,
                                                   Window& caller, const Json& arguments,
                                                   const Responder& respond);

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    CommandStart start;
    FaultAnswer fault;
};

// The fault answer of commands without an error type of their own: a plain error text.
[[nodiscard]] Settlement fault_text(std::string_view detail);

// Runs `body`. Whatever it throws settles the call with `fault` ("<what> failed: " and the
// exception's words) instead of travelling on and ending the thread that ran it.
template <typename Body>
void run_guarded(FaultAnswer fault, std::string_view what, const Responder& respond,
                 Body&& body) noexcept;

// A responder that settles at most once however often it is called, and never throws: an
// answer that cannot be delivered is reported on the standard error stream.
[[nodiscard]] Responder settle_once(Responder respond);

// Runs `body` on the runtime, guarded as run_guarded does.
void start_on_runtime(CommandEnv& env, FaultAnswer fault, const Responder& respond,
                      std::function<void()> body);

namespace detail {
void settle_fault(FaultAnswer fault, std::string_view what, const Responder& respond) noexcept;

template <typename Args, Settlement (*Body)(CommandEnv&, Window&, const Args&)>
Result<void, std::string> start_immediate(const CommandSpec& spec, CommandEnv& env, Window& caller,
                                          const Json& arguments, const Responder& respond) {
    auto args = decode_typed<Args>(spec.name, arguments);
    if (!args)
        return failure(std::move(args.error()));
    respond(Body(env, caller, *args));
    return {};
}

template <typename Args, void (*Body)(CommandEnv&, Args, Responder)>
Result<void, std::string> start_background(const CommandSpec& spec, CommandEnv& env, Window&,
                                           const Json& arguments, const Responder& respond) {
    auto args = decode_typed<Args>(spec.name, arguments);
    if (!args)
        return failure(std::move(args.error()));
    start_on_runtime(env, spec.fault, respond, [&env, args = std::move(*args), respond]() mutable {
        Body(env, std::move(args), respond);
    });
    return {};
}
} // namespace detail

template <typename Body>
void run_guarded(FaultAnswer fault, std::string_view what, const Responder& respond,
                 Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        detail::settle_fault(fault, what, respond);
    }
}

// Immediate commands run on the thread that delivers the bridge's calls and answer at once.
template <typename Args, Settlement (*Body)(CommandEnv&, Window&, const Args&)>
[[nodiscard]] constexpr CommandSpec immediate_command(std::string_view name,
                                                      FaultAnswer fault = fault_text) {
    return {name, Args::specs, &detail::start_immediate<Args, Body>, fault};
}

// Background commands start on the runtime and settle through the responder when they end.
template <typename Args, void (*Body)(CommandEnv&, Args, Responder)>
[[nodiscard]] constexpr CommandSpec background_command(std::string_view name, FaultAnswer fault) {
    return {name, Args::specs, &detail::start_background<Args, Body>, fault};
}

// Routes a permitted call to its command. Holds no state besides the fixed table.
class Dispatcher {
  public:
    Dispatcher(std::span<const CommandSpec> table, CommandEnv& env) : m_table(table), m_env(env) {}

    // Returns false, without settling, when no command has this exact name. Otherwise decodes
    // the arguments (a failure rejects the call and nothing runs) and runs or starts the body.
    // The call is settled exactly once, and an exception anywhere in a command becomes its
    // fault answer: no command ends the host.
    bool dispatch(std::string_view name, PayloadKind kind, std::string_view payload, Window& caller,
                  const Responder& respond);

  private:
    std::span<const CommandSpec> m_table;
    CommandEnv& m_env;
};

} // namespace corvanta
