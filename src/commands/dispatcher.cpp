#include "commands/dispatcher.hpp"

#include "core/runtime.hpp"

#include <asio/post.hpp>

namespace corvanta {

bool Dispatcher::dispatch(std::string_view name, PayloadKind kind, std::string_view payload,
                          Window& caller, const Responder& respond) {
    const CommandSpec* spec = nullptr;
    for (const auto& entry : m_table)
        if (entry.name == name)
            spec = &entry;
    if (!spec)
        return false;

    Result<DecodedArgs, std::string> args = DecodedArgs({});
    if (kind == PayloadKind::Bytes) {
        args = decode_byte_payload(name, spec->args);
    } else {
        auto document = parse_json(payload.empty() ? std::string_view("{}") : payload);
        if (!document) {
            respond(Settlement::reject_text("invalid args for command `" + std::string(name) +
                                            "`: " + document.error().description));
            return true;
        }
        args = decode_arguments(name, spec->args, *document);
    }
    if (!args) {
        respond(Settlement::reject_text(args.error()));
        return true;
    }

    if (spec->immediate) {
        respond(spec->immediate(m_env, caller, *args));
        return true;
    }
    asio::post(m_env.runtime.executor(),
               [body = spec->background, &env = m_env, decoded = std::move(*args),
                respond]() mutable { body(env, std::move(decoded), std::move(respond)); });
    return true;
}

} // namespace corvanta
