#include "shell/webkit_bridge.hpp"

#include "commands/bridge_texts.hpp"
#include "commands/host_commands.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "core/wipe.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "shell/bridge.hpp"
#include "shell/ui_thread.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace corvanta {

namespace {

constexpr const char* kHandlerName = "corvanta";

// Main world: the page API. Defined before any page script runs, frozen and not writable, so a
// page cannot swap it for its own.
//
// A call goes to the relay as lines: its id, the payload's kind, the command's name, then the
// argument text (JSON text has no line break of its own outside strings, but a raw text may).
constexpr const char* kPageApiScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANTA__')) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var indexOf = String.prototype.indexOf;
  var isWellFormed = String.prototype.isWellFormed;
  var StringCtor = String;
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
      var name = StringCtor(command);
      // The name is one line of the call: with a line break in it, its tail would be read as
      // the start of the arguments and its head as another command. The engine hands the
      // host a text only up to its first unpaired surrogate, which would cut the call short.
      // No command's name has either, and the host refuses a name it does not grant, so such
      // a name is refused here, in the same words.
      if (indexOf.call(name, '\n') >= 0 || (isWellFormed && !isWellFormed.call(name))) {
        reject('Command ' + name + ' not allowed by ACL');
        return;
      }
      var kind = 'json';
      var text = '';
      if (args instanceof ArrayBufferCtor || isView(args)) {
        kind = 'bytes';
      } else {
        try { text = stringify(args === undefined ? {} : args); } catch (error) { reject(StringCtor(error)); return; }
        if (typeof text !== 'string') text = 'null';
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(document, new EventCtor('corvanta:invoke', {
        detail: id + '\n' + kind + '\n' + name + '\n' + text
      }));
    });
  }
  Object.defineProperty(window, '__CORVANTA__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Private world: the relay. It alone can reach the native handler, and the origin it reports
// is read here, where page scripts cannot interfere. It reads nothing of the call but its id
// and posts one text, the origin line in front of the rest: the host checks the lines.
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
    var id = detail.slice(0, cut);
    handler.postMessage(location.origin + detail.slice(cut)).then(
      function (answer) { reply(id, String(answer)); },
      function (error) { reply(id, 'R' + JSON.stringify(String(error && error.message || error))); });
  }, true);
})();)JS";

// Whether the host wipes its copies of a call's text once done with them.
enum class Copies { Keep, Wipe };

// The text of a message as the engine hands it over, with its length: a page may put NULs in
// it, and a name cut short at one would be another command's.
class MessageText {
  public:
    explicit MessageText(JSCValue* value)
        : m_bytes(jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr) {}
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;
    ~MessageText() {
        if (m_bytes)
            g_bytes_unref(m_bytes);
    }

    [[nodiscard]] bool is_text() const { return m_bytes != nullptr; }
    // Read where the engine wrote it: taking the buffer over would copy it, as the engine
    // frees it with its own allocator.
    [[nodiscard]] std::string_view view() const {
        if (!m_bytes)
            return {};
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(m_bytes, &size));
        return {data, size};
    }
    // The buffer is this host's alone (made for it by the conversion, held by nobody else), so
    // it may be overwritten before it is freed.
    void wipe() {
        if (!m_bytes)
            return;
        gsize size = 0;
        if (auto* data = const_cast<gpointer>(g_bytes_get_data(m_bytes, &size)))
            wipe_memory(data, size);
    }

  private:
    GBytes* m_bytes;
};

// One call's way back to its page.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, Copies copies)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(GObjectPtr<JSCContext>::retain(context)), m_copies(copies) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }

    // On the UI thread. The engine takes the answer as "A" (resolve) or "R" (reject) and the
    // JSON text, parsed in the page.
    void send(Settlement& settlement) {
        assert_ui_thread();
        std::string text =
            (settlement.outcome == Settlement::Outcome::Resolve ? "A" : "R") + settlement.json;
        auto value =
            GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_context.get(), text.c_str()));
        // The engine holds its own copy now.
        if (m_copies == Copies::Wipe) {
            wipe(text);
            wipe(settlement.json);
        }
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

  private:
    WebKitScriptMessageReply* m_reply;
    GObjectPtr<JSCContext> m_context;
    Copies m_copies;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    // Nothing thrown may cross the engine's C frames: a call the host cannot take is refused,
    // and one it cannot even refuse is left unanswered and reported.
    try {
        MessageText message(value);
        const std::optional<BridgeCall> call =
            message.is_text() ? parse_bridge_call(message.view()) : std::nullopt;
        // The request and answer of a secret command are wiped once handed on; their moves on
        // the way take no copies (see secret_copy in core/wipe.hpp).
        const Copies copies = call && carries_secret(call->command) ? Copies::Wipe : Copies::Keep;
        struct WipeRequest {
            MessageText& message;
            Copies copies;
            ~WipeRequest() {
                if (copies == Copies::Wipe)
                    message.wipe();
            }
        } wipe_request{message, copies};
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), copies);
        const Responder respond =
            bridge.responder([pending](Settlement& settlement) { pending->send(settlement); });
        if (!call) {
            respond(Settlement::reject_text(kMalformedCallText));
            return TRUE;
        }
        // The dispatcher answers its own faults and decodes its own copy before returning; this
        // guards the rest of the way (the permission check, the shell's own commands).
        try {
            bridge.handle_call(call->origin, call->command, call->kind, call->payload, respond);
        } catch (...) {
            respond(
                Settlement::reject_text(not_handled_text(call->command, current_exception_text())));
        }
    } catch (...) {
        log_line("corvanta: a bridge call could not be answered: " + current_exception_text());
    }
    return TRUE;
}

} // namespace

void install_webkit_bridge(Bridge& bridge, WebKitUserContentManager* manager) {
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
                     G_CALLBACK(on_message), &bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           kBridgeWorld);
}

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
