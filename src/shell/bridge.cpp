#include "shell/bridge.hpp"

#include "commands/host_commands.hpp"
#include "config/acl.hpp"
#include "core/exception_text.hpp"
#include "core/wipe.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/window.hpp"
#include "shell/ui_thread.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace corvanta {

namespace {

constexpr const char* kHandlerName = "corvanta";

// Main world: the page API. Defined before any page script runs, frozen and not writable, so a
// page cannot swap it for its own.
constexpr const char* kPageApiScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANTA__')) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var EventCtor = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var MapCtor = Map;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var pending = new MapCtor();
  var nextId = 1;
  listen.call(document, 'corvanta:reply', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    var id = Number(detail.slice(0, cut));
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var value;
    try { value = parse(detail.slice(cut + 2)); } catch (error) { entry.reject(String(error)); return; }
    if (detail.charAt(cut + 1) === 'A') entry.resolve(value); else entry.reject(value);
  }, true);
  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var kind = 'json';
      var text = '';
      if (args instanceof ArrayBufferCtor || isView(args)) {
        kind = 'bytes';
      } else {
        try { text = stringify(args === undefined ? {} : args); } catch (error) { reject(String(error)); return; }
        if (typeof text !== 'string') text = 'null';
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(document, new EventCtor('corvanta:invoke', {
        detail: stringify([id, String(command), kind]) + '\n' + text
      }));
    });
  }
  Object.defineProperty(window, '__CORVANTA__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Private world: the relay. It alone can reach the native handler, and the origin it reports
// is read here, where page scripts cannot interfere.
constexpr const char* kRelayScript = R"JS((function () {
  var handler = window.webkit.messageHandlers.corvanta;
  function reply(id, text) {
    document.dispatchEvent(new CustomEvent('corvanta:reply', { detail: id + '\n' + text }));
  }
  document.addEventListener('corvanta:invoke', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    var header;
    try { header = JSON.parse(detail.slice(0, cut)); } catch (error) { return; }
    if (!Array.isArray(header) || header.length !== 3 || typeof header[0] !== 'number' ||
        typeof header[1] !== 'string') return;
    var id = header[0];
    var kind = header[2] === 'bytes' ? 'bytes' : 'json';
    handler.postMessage([String(location.origin), header[1], kind, detail.slice(cut + 1)]).then(
      function (answer) { reply(id, String(answer)); },
      function (error) { reply(id, 'R' + JSON.stringify(String(error && error.message || error))); });
  }, true);
})();)JS";

// Whether the host wipes its copies of a call's text once done with them.
enum class Copies { Keep, Wipe };

std::string string_at(JSCValue* array, guint index, Copies copies = Copies::Keep) {
    auto element =
        GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
    if (!element || !jsc_value_is_string(element.get()))
        return {};
    GCharPtr text(jsc_value_to_string(element.get()));
    if (!text)
        return {};
    std::string copy(text.get());
    if (copies == Copies::Wipe)
        wipe_memory(text.get(), copy.size());
    return copy;
}

struct PendingReply {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
};

void send_reply(const std::shared_ptr<PendingReply>& pending, Settlement& settlement,
                Copies copies) {
    assert_ui_thread();
    std::string text =
        (settlement.outcome == Settlement::Outcome::Resolve ? "A" : "R") + settlement.json;
    auto value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending->context.get(), text.c_str()));
    // The engine holds its own copy now.
    if (copies == Copies::Wipe) {
        wipe(text);
        wipe(settlement.json);
    }
    webkit_script_message_reply_return_value(pending->reply, value.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply),
                         GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))},
        [](PendingReply* p) {
            webkit_script_message_reply_unref(p->reply);
            delete p;
        });
    const bool is_call = jsc_value_is_array(value);
    const std::string command = is_call ? string_at(value, 1) : std::string();
    // The request and answer of a secret command are wiped once handed on; their moves on the
    // way take no copies (see secret_copy in core/wipe.hpp).
    const Copies copies = carries_secret(command) ? Copies::Wipe : Copies::Keep;
    // Settling may happen on another thread; the reply is always sent from the UI thread.
    Responder respond = [pending, copies](Settlement settlement) {
        run_on_ui_thread([pending, copies, settlement = std::move(settlement)]() mutable {
            send_reply(pending, settlement, copies);
        });
    };
    if (!is_call) {
        respond(Settlement::reject_text("malformed bridge message"));
        return TRUE;
    }
    const std::string origin = string_at(value, 0);
    const std::string kind = string_at(value, 2);
    std::string payload = string_at(value, 3, copies);
    // The dispatcher answers its own faults; this guards the rest of the way (the permission
    // check, the shell's own commands): nothing thrown may cross the engine's C frames.
    try {
        bridge.handle_call(origin, command,
                           kind == "bytes" ? PayloadKind::Bytes : PayloadKind::Json, payload,
                           respond);
    } catch (...) {
        respond(Settlement::reject_text("the host could not handle command " + command + ": " +
                                        current_exception_text()));
    }
    // The dispatcher decoded its own copy before returning.
    if (copies == Copies::Wipe)
        wipe(payload);
    return TRUE;
}

} // namespace

Bridge::Bridge(const Authority& authority, Dispatcher& dispatcher, ShellCommands shell_commands,
               Window& window)
    : m_authority(authority), m_dispatcher(dispatcher), m_shell_commands(std::move(shell_commands)),
      m_window(window) {}

void Bridge::handle_call(std::string_view origin, std::string_view command, PayloadKind kind,
                         std::string_view payload, const Responder& respond) {
    assert_ui_thread();
    if (!m_authority.allows(CallSite{m_window.label(), origin}, command)) {
        respond(Settlement::reject_text("Command " + std::string(command) + " not allowed by ACL"));
        return;
    }
    if (auto answer = m_shell_commands(command, m_window)) {
        respond(std::move(*answer));
        return;
    }
    if (!m_dispatcher.dispatch(command, kind, payload, m_window, respond))
        respond(Settlement::reject_text("Command " + std::string(command) + " not found"));
}

void Bridge::install(WebKitUserContentManager* manager) {
    assert_ui_thread();
    auto* api =
        webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, api);
    webkit_user_script_unref(api);
    auto* relay = webkit_user_script_new_for_world(
        kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
    g_signal_connect(manager, "script-message-with-reply-received::corvanta",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           kBridgeWorld);
}

} // namespace corvanta

namespace corvanta {

void install_baseline_echo(WebKitUserContentManager* manager) {
    g_signal_connect(manager, "script-message-with-reply-received::corvanta_echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "corvanta_echo",
                                                                           nullptr);
}

} // namespace corvanta
