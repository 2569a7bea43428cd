#pragma once

#include "commands/arguments.hpp"
#include "commands/command_error.hpp"
#include "commands/decode.hpp"
#include "commands/interface_shape.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvanta {

// core/clock.hpp, which needs coroutine support; the fuzz targets read the command table
// without it.
class Clock;
[[nodiscard]] std::shared_ptr<Clock> real_clock();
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
    // The time printing reads: lease checks, the job watch and print.log stamps.
    std::shared_ptr<Clock> clock = real_clock();
};

struct CommandSpec;

// A command's answer when its body failed by throwing, given the words for what was thrown:
// the service's own storage or i/o error, or an error text for commands without one.
using FaultAnswer = Settlement (*)(std::string_view detail);

// Takes the command's typed arguments from the decoded ones (its own specs decoded them), then
// runs its body (immediate commands) or starts it on the runtime (background commands). When
// that fails it answers the bridge's rejection text and runs nothing.
using CommandStart = Result<void, std::string> (*)(const CommandSpec& spec, CommandEnv& env,
                                                   Window& caller, DecodedArgs& arguments,
                                                   const Responder& respond);

// Immediate commands run on the thread that delivers the bridge's calls and answer at once;
// background commands start on the runtime and settle through the responder when they end.
enum class CommandMode { Immediate, Background };

// One row of a command table. Make rows with command<body>(...), never by hand: the argument
// table, the mode and the start all follow from the body.
struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    CommandMode mode;
    CommandStart start;
    FaultAnswer fault;
    Secrecy secrecy;
    // What the page receives: the answer's shape and every error the command can answer.
    // Nothing here runs; the web team's client and reference page are generated from it.
    const ValueShape* answer = &shape::kNull;
    ErrorForm error_form = ErrorForm::None;
    std::span<const ErrorCase> errors = {};

    [[nodiscard]] constexpr CommandSpec answering(const ValueShape& shape) const {
        CommandSpec row = *this;
        row.answer = &shape;
        return row;
    }
    // A CommandError object for each of these rows.
    [[nodiscard]] constexpr CommandSpec failing_with(std::span<const ErrorCase> cases) const {
        CommandSpec row = *this;
        row.error_form = ErrorForm::CommandError;
        row.errors = cases;
        return row;
    }
    // A plain text for each of these.
    [[nodiscard]] constexpr CommandSpec failing_with_text(std::span<const ErrorCase> cases) const {
        CommandSpec row = *this;
        row.error_form = ErrorForm::Text;
        row.errors = cases;
        return row;
    }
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

// What a body's signature says of its command: an immediate body takes the calling window and
// answers a Settlement; a background body takes its arguments by value and a responder.
template <typename Body> struct BodyShape {
    static_assert(sizeof(Body) == 0,
                  "a command body is Settlement(CommandEnv&, Window&, const Args&) or "
                  "void(CommandEnv&, Args, Responder)");
};
template <typename A> struct BodyShape<Settlement (*)(CommandEnv&, Window&, const A&)> {
    using Args = A;
    static constexpr CommandMode mode = CommandMode::Immediate;
};
template <typename A> struct BodyShape<void (*)(CommandEnv&, A, Responder)> {
    using Args = A;
    static constexpr CommandMode mode = CommandMode::Background;
};

template <typename Args, Settlement (*Body)(CommandEnv&, Window&, const Args&)>
Result<void, std::string> start_immediate(const CommandSpec& spec, CommandEnv& env, Window& caller,
                                          DecodedArgs& arguments, const Responder& respond) {
    auto args = decode_typed<Args>(spec.name, arguments);
    if (!args)
        return failure(std::move(args.error()));
    respond(Body(env, caller, *args));
    return {};
}

template <typename Args, void (*Body)(CommandEnv&, Args, Responder)>
Result<void, std::string> start_background(const CommandSpec& spec, CommandEnv& env, Window&,
                                           DecodedArgs& arguments, const Responder& respond) {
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

// A command table's row for `Body`, under `name`. Its arguments are the struct the body takes
// and its mode follows from the body's signature (BodyShape above).
template <auto Body>
[[nodiscard]] constexpr CommandSpec command(std::string_view name, FaultAnswer fault = fault_text,
                                            Secrecy secrecy = Secrecy::None) {
    using Shape = detail::BodyShape<decltype(Body)>;
    using Args = typename Shape::Args;
    if constexpr (Shape::mode == CommandMode::Immediate)
        return {name,  kArgSpecs<Args>, Shape::mode, &detail::start_immediate<Args, Body>,
                fault, secrecy};
    else
        return {name,  kArgSpecs<Args>, Shape::mode, &detail::start_background<Args, Body>,
                fault, secrecy};
}

// What the decoder and the bridge need of a row: none of its code. Taken from a constant table
// while compiling, it leaves the bodies out of the program, so the fuzz targets, which link
// only the decoder, read the same rows the host runs.
struct CommandSignature {
    std::string_view name;
    std::span<const ArgSpec> args;
    Secrecy secrecy;
    CommandMode mode = CommandMode::Immediate;
    const ValueShape* answer = nullptr;
    ErrorForm error_form = ErrorForm::None;
    std::span<const ErrorCase> errors = {};
};

template <std::size_t N>
[[nodiscard]] consteval std::array<CommandSignature, N>
signatures_of(const std::array<CommandSpec, N>& table) {
    std::array<CommandSignature, N> signatures{};
    for (std::size_t i = 0; i < N; ++i)
        signatures[i] = {table[i].name,   table[i].args,       table[i].secrecy, table[i].mode,
                         table[i].answer, table[i].error_form, table[i].errors};
    return signatures;
}

template <std::size_t N>
[[nodiscard]] consteval std::array<std::string_view, N>
names_of(const std::array<CommandSpec, N>& table) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i)
        names[i] = table[i].name;
    return names;
}

// The dispatcher finds a command by its name: a table names each command once.
template <std::size_t N>
[[nodiscard]] constexpr bool names_are_distinct(const std::array<CommandSpec, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (table[i].name == table[j].name)
                return false;
    return true;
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
