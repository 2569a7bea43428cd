#pragma once

#include "commands/dispatcher.hpp"

#include <functional>
#include <optional>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace corvanta {

class Authority;
class Window;

// The shell's own commands (window and app queries for local content). Answers nothing for a
// name that is not one of them.
using ShellCommands = std::function<std::optional<Settlement>(std::string_view name, Window&)>;

// The script-to-native command bridge of one webview.
//
// Page scripts call window.__CORVANTA__.invoke(command, args). A relay script in a private
// script world, which page scripts cannot reach, attaches the page's origin as that world reads
// it and posts the call to the native handler. The permission check runs first, on that origin
// and the window's label, before anything is decoded; then the shell's own commands or the
// dispatcher. Arguments and answers travel as JSON text end to end: member order survives and
// large payloads are not converted to script objects on the way.
class Bridge {
  public:
    Bridge(const Authority& authority, Dispatcher& dispatcher, ShellCommands shell_commands,
           Window& window);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the page API and the relay as top-frame document-start scripts and registers the
    // handler, on the UI thread. The bridge must outlive the webview.
    void install(WebKitUserContentManager* manager);

    // One call as the relay delivers it, on the UI thread. Public so that the ordering rules
    // can be driven without a webview.
    void handle_call(std::string_view origin, std::string_view command, PayloadKind kind,
                     std::string_view payload, const Responder& respond);

  private:
    const Authority& m_authority;
    Dispatcher& m_dispatcher;
    ShellCommands m_shell_commands;
    Window& m_window;
};

// Test builds only: a bare script-message handler in the page's world that answers every
// message with itself, the floor the engine allows for a round trip. Benchmarks compare the
// bridge against it.
void install_baseline_echo(WebKitUserContentManager* manager);

// The name of the private script world that holds the relay.
inline constexpr const char* kBridgeWorld = "corvanta-bridge";

} // namespace corvanta
