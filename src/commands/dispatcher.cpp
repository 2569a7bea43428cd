/*
 * Finds a command's row by name, decodes the page's arguments by that row, then runs or starts its
 * body. dispatch wraps the caller's responder with settle_once, and decode failures, bodies and
 * caught exceptions all answer through that wrapper. Work posted by start_on_runtime carries a
 * copy of it, so the first answer wins on whichever thread it comes.
 */
#include "commands/dispatcher.hpp"

#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cstdio>

namespace corvanta {

namespace {

// The last resort when not even a fault answer can be given (memory is gone, say): a line for
// whoever reads the host's error stream. Takes no allocation of its own.
void report_unanswered(const char* what) noexcept {
    char line[200];
    // Longer text is cut: of the 199 characters that fit before the terminator, the prefix takes
    // 10.
    std::snprintf(line, sizeof line, "corvanta: %s", what);
    log_line(line);
}

} // namespace

Settlement fault_text(std::string_view detail) {
    return Settlement::reject_text(detail);
}

void detail::settle_fault(FaultAnswer fault, std::string_view what,
                          const Responder& respond) noexcept {
    try {
        // An exception saying "disk full" gives "the command failed: disk full". Building the text
        // may itself throw, and leaving a noexcept function would end the process.
        const std::string detail = std::string(what) + " failed: " + current_exception_text();
        respond(fault ? fault(detail) : fault_text(detail));
    } catch (...) {
        report_unanswered("a command failed and its answer could not be formed");
    }
}

Responder settle_once(Responder respond) {
    // Shared because copying a std::function copies its target, and the copies must see one flag.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    return [settled, respond = std::move(respond)](Settlement settlement) {
        // The flag is taken before delivery, so an answer that fails to deliver is not followed by
        // a second one.
        if (settled->exchange(true))
            return;
        try {
            respond(std::move(settlement));
        } catch (...) {
            report_unanswered("a command's answer could not be delivered");
        }
    };
}

void start_on_runtime(CommandEnv& env, FaultAnswer fault, const Responder& respond,
                      std::function<void()> body) {
    // The task may outlive this call, so it holds its own copy of the responder.
    asio::post(env.runtime.executor(), [fault, respond, body = std::move(body)]() mutable {
        run_guarded(fault, "the command", respond, body);
    });
}

bool Dispatcher::dispatch(std::string_view name, PayloadKind kind, std::string_view payload,
                          Window& caller, const Responder& respond) {
    const auto found = std::find_if(m_table.begin(), m_table.end(),
                                    [&](const CommandSpec& entry) { return entry.name == name; });
    if (found == m_table.end())
        return false;
    const CommandSpec* spec = &*found;
    const bool secret = spec->secrecy == Secrecy::CarriesSecret;

    const Responder once = settle_once(respond);
    run_guarded(spec->fault, "the command", once, [&] {
        auto arguments = kind == PayloadKind::Bytes
                             ? decode_byte_payload(name, spec->args)
                             : decode_json_arguments(name, spec->args, payload, spec->secrecy);
        if (!arguments) {
            once(Settlement::reject_text(arguments.error()));
            return;
        }
        // The command takes the values it needs; what a secret command leaves behind is wiped
        // however its start ends.
        struct WipeLeftovers {
            // Null when the command carries no secret. The struct is declared after the arguments,
            // so it is destroyed while they still exist.
            DecodedArgs* arguments;
            ~WipeLeftovers() {
                if (arguments)
                    arguments->wipe_strings();
            }
        } wipe_leftovers{secret ? &*arguments : nullptr};
        if (auto started = spec->start(*spec, m_env, caller, *arguments, once); !started)
            once(Settlement::reject_text(started.error()));
    });
    // True means the name was found, even if the call was rejected.
    return true;
}

} // namespace corvanta
