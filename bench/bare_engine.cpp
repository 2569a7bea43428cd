// The engine's floor for the bridge benchmark (bench/engine_vs_host.py): one GTK window with one
// web view that offers the page the same call, window.__CORVANTA__.invoke(command, args) ->
// Promise, through one script-message handler with reply that answers at once.
//
// It does only what any program offering that call must do: the page turns the arguments into
// text (JSON.stringify, as the host's page API does), the handler takes that text out of the
// message and answers, and the page parses the answer. It checks no origin and decodes nothing:
// what the host spends beyond this is the cost of its relay, its permission check and its
// decoding. The web process runs in the engine's sandbox, as the host's does, since the host
// cannot do without it.
//
//     corvanta_bare_engine URL

#include "platform/linux/gobject_ptr.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <memory>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace {

using corvanta::GCharPtr;
using corvanta::GObjectPtr;

constexpr const char* kHandlerName = "corvanta_bare";

// The host's main window.
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 760;

// Main world, document start, top frame: the same call the host's page API offers.
constexpr const char* kPageApiScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.corvanta_bare;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  function invoke(command, args) {
    var text;
    try { text = stringify(args === undefined ? {} : args); } catch (error) { return Promise.reject(String(error)); }
    return handler.postMessage(String(command) + '\n' + text).then(function (answer) { return parse(answer); });
  }
  Object.defineProperty(window, '__CORVANTA__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// An answer of the size and shape of the host's app_info, so that the page parses as much.
constexpr const char* kAppInfoAnswer =
    R"({"version":"26.11.8","platform":"linux","identifier":"ai.corvanta.client",)"
    R"("appUrl":"http://127.0.0.1:47811","updateManifestUrl":)"
    R"("http://127.0.0.1:47811/native/updates/prod/desktop.json","pendingUpdate":null,)"
    R"("printProtocol":4,"theme":"dark"})";

// One text, the command's name and the argument text on either side of the first line break:
// the cheapest form a message takes out of the engine.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    // The argument text is taken out of the engine, as the host must take it to decode it.
    const GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    const std::string_view call = text ? std::string_view(text.get()) : std::string_view();
    const std::size_t cut = std::min(call.find('\n'), call.size());
    const std::string_view command = call.substr(0, cut);
    const std::string_view arguments = call.substr(std::min(cut + 1, call.size()));
    std::string answer;
    if (command == "app_info")
        answer = kAppInfoAnswer;
    else
        answer = "{\"received\":" + std::to_string(arguments.size()) + "}";
    auto value = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_string(jsc_value_get_context(message), answer.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }

    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* script =
        webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    g_signal_connect(content.get(), "script-message-with-reply-received::corvanta_bare",
                     G_CALLBACK(on_call), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                           kHandlerName, nullptr);

    // The window owns the view; the loop ends when either the window closes or a signal comes.
    std::unique_ptr<GtkWidget, WidgetDestroyer> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(GTK_WINDOW(window.get()), "bare engine");
    gtk_window_set_default_size(GTK_WINDOW(window.get()), kWindowWidth, kWindowHeight);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    g_signal_connect(window.get(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         gtk_main_quit();
                         return TRUE;
                     }),
                     nullptr);
    auto quit = +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, quit, nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);

    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window.get());
    gtk_window_present(GTK_WINDOW(window.get()));
    gtk_main();
    return 0;
}
