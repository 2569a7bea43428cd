#pragma once

#include "commands/command_error.hpp"
#include "commands/decode.hpp"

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
        return {Outcome::Reject, Json(text).dump()};
    }
    [[nodiscard]] static Settlement reject(const CommandError& error) {
        return {Outcome::Reject, error.to_json()};
    }
};

// Settles a call exactly once, from any thread.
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

// Immediate commands run on the thread that delivers the bridge's calls and answer at once.
using ImmediateBody = Settlement (*)(CommandEnv& env, Window& caller, const DecodedArgs& args);
// Background commands start on the runtime and settle through the responder when they end.
using BackgroundBody = void (*)(CommandEnv& env, DecodedArgs args, Responder respond);

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    ImmediateBody immediate = nullptr;
    BackgroundBody background = nullptr;
};

// Routes a permitted call to its command. Holds no state besides the fixed table.
class Dispatcher {
  public:
    Dispatcher(std::span<const CommandSpec> table, CommandEnv& env) : m_table(table), m_env(env) {}

    // Returns false, without settling, when no command has this exact name. Otherwise decodes
    // the arguments (a failure rejects the call and nothing runs) and runs or starts the body.
    bool dispatch(std::string_view name, PayloadKind kind, std::string_view payload, Window& caller,
                  const Responder& respond);

  private:
    std::span<const CommandSpec> m_table;
    CommandEnv& m_env;
};

} // namespace corvanta
