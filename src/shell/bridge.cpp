#include "shell/bridge.hpp"

#include "commands/bridge_texts.hpp"
#include "config/acl.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "platform/window.hpp"
#include "shell/ui_thread.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace corvanta {

// The answers of one webview's calls, in the order the calls settled. An answer settled on the
// UI thread goes out at once, after those that settled before it on other threads; those wait
// here for a turn of the UI loop.
class ReplyLine : public std::enable_shared_from_this<ReplyLine> {
  public:
    using Send = std::function<void(Settlement&)>;

    // Takes the call's only way back: what it holds of the engine (the reply, the script
    // context) is then let go where it is sent, on the UI thread, and never on the thread
    // that settled.
    void settle(Send send, Settlement settlement) {
        if (on_ui_thread()) {
            send_waiting();
            send(settlement);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back({std::move(send), std::move(settlement)});
            if (m_turn_asked)
                return;
            m_turn_asked = true;
        }
        try {
            run_on_ui_thread([line = shared_from_this()] { line->take_turn(); });
        } catch (...) {
            // Whoever settles next asks again; until then the answer waits.
            std::lock_guard lock(m_mutex);
            m_turn_asked = false;
            throw;
        }
    }

  private:
    struct Waiting {
        Send send;
        Settlement settlement;
    };

    void take_turn() {
        {
            // Cleared before sending: an answer settled from now on asks for a turn of its own
            // unless this one still finds it waiting.
            std::lock_guard lock(m_mutex);
            m_turn_asked = false;
        }
        send_waiting();
    }

    void send_waiting() {
        for (;;) {
            std::optional<Waiting> next;
            {
                std::lock_guard lock(m_mutex);
                if (m_waiting.empty())
                    return;
                next.emplace(std::move(m_waiting.front()));
                m_waiting.pop_front();
            }
            // One answer that cannot be sent (memory is gone, say) does not hold back the
            // others.
            try {
                next->send(next->settlement);
            } catch (...) {
                log_line("corvanta: a bridge answer could not be sent: " +
                         current_exception_text());
            }
        }
    }

    std::mutex m_mutex;
    std::deque<Waiting> m_waiting;
    bool m_turn_asked = false;
};

namespace {

// A call that settles more than once is answered the first time only.
struct CallState {
    std::shared_ptr<ReplyLine> line;
    ReplyLine::Send send;
    std::atomic<bool> settled{false};
};

// The next line of `rest`, which is left with what follows its line break.
std::optional<std::string_view> take_line(std::string_view& rest) {
    const std::size_t cut = rest.find('\n');
    if (cut == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
    return line;
}

} // namespace

std::optional<BridgeCall> parse_bridge_call(std::string_view message) {
    std::string_view rest = message;
    const auto origin = take_line(rest);
    if (!origin)
        return std::nullopt;
    return parse_bridge_call(*origin, rest);
}

std::optional<BridgeCall> parse_bridge_call(std::string_view origin, std::string_view lines) {
    std::string_view rest = lines;
    const auto kind = take_line(rest);
    const auto command = take_line(rest);
    if (!kind || !command)
        return std::nullopt;
    BridgeCall call{origin, PayloadKind::Json, *command, rest};
    if (*kind == "bytes")
        call.kind = PayloadKind::Bytes;
    else if (*kind != "json")
        return std::nullopt;
    return call;
}

Bridge::Bridge(const Authority& authority, Dispatcher& dispatcher, ShellCommands shell_commands,
               Window& window)
    : m_authority(authority), m_dispatcher(dispatcher), m_shell_commands(std::move(shell_commands)),
      m_window(window), m_replies(std::make_shared<ReplyLine>()) {}

Responder Bridge::responder(std::function<void(Settlement&)> send) {
    auto state = std::make_shared<CallState>();
    state->line = m_replies;
    state->send = std::move(send);
    return [state](Settlement settlement) {
        if (state->settled.exchange(true))
            return;
        state->line->settle(std::move(state->send), std::move(settlement));
    };
}

void Bridge::handle_call(std::string_view origin, std::string_view command, PayloadKind kind,
                         std::string_view payload, const Responder& respond) {
    assert_ui_thread();
    if (!m_authority.allows(CallSite{m_window.label(), origin}, command)) {
        respond(Settlement::reject_text(not_allowed_text(command)));
        return;
    }
    if (auto answer = m_shell_commands(command, m_window)) {
        respond(std::move(*answer));
        return;
    }
    if (!m_dispatcher.dispatch(command, kind, payload, m_window, respond))
        respond(Settlement::reject_text(not_found_text(command)));
}

} // namespace corvanta
