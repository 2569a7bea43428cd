#pragma once

#include "commands/dispatcher.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace corvanta {

class Authority;
class ReplyLine;
class Window;

// The shell's own commands (window and app queries for local content). Answers nothing for a
// name that is not one of them.
using ShellCommands = std::function<std::optional<Settlement>(std::string_view name, Window&)>;

// The script-to-native command bridge of one webview, whatever engine shows it.
//
// Page scripts call window.__CORVANTA__.invoke(command, args). Each engine's side of the bridge
// (webkit_bridge.hpp, the Windows shell's) delivers a call with the caller's origin as the
// engine tells it, read where page scripts cannot interfere. The permission check runs first,
// on that origin and the window's label, before anything is decoded; then the shell's own
// commands or the dispatcher. Arguments and answers travel as JSON text end to end: member
// order survives and large payloads are not converted to script objects on the way.
//
// Answers go back in the order the calls settle. One settled on the UI thread (every immediate
// command, every refusal) is sent at once; one settled on another thread waits for a turn of
// the UI loop, and anything settled after it waits behind it.
class Bridge {
  public:
    Bridge(const Authority& authority, Dispatcher& dispatcher, ShellCommands shell_commands,
           Window& window);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // One call as the relay delivers it, on the UI thread. Public so that the ordering rules
    // can be driven without a webview.
    void handle_call(std::string_view origin, std::string_view command, PayloadKind kind,
                     std::string_view payload, const Responder& respond);

    // What a call settled with, from any thread, on its way back to the page: `send` runs on
    // the UI thread, once per call, in the order the calls settled. Public so that the order
    // can be driven without a webview; the handler gives each call a responder made this way.
    [[nodiscard]] Responder responder(std::function<void(Settlement&)> send);

  private:
    const Authority& m_authority;
    Dispatcher& m_dispatcher;
    ShellCommands m_shell_commands;
    Window& m_window;
    // Shared with the calls in flight, which may settle after the bridge is gone.
    std::shared_ptr<ReplyLine> m_replies;
};

// One call as a page posts it, its origin in front: the origin, the payload's kind ("json" or
// "bytes") and the command's name, each a line of its own, then the argument text, which may
// hold line breaks and NULs of its own. Nothing when the text has another shape.
struct BridgeCall {
    std::string_view origin;
    PayloadKind kind;
    std::string_view command;
    std::string_view payload;
};
[[nodiscard]] std::optional<BridgeCall> parse_bridge_call(std::string_view message);
// The same for a call whose origin the engine gave apart from the text: `lines` starts with the
// payload's kind.
[[nodiscard]] std::optional<BridgeCall> parse_bridge_call(std::string_view origin,
                                                          std::string_view lines);

} // namespace corvanta
