/*
 * Connects a custom URI scheme of a WebKit web context to a handler that may answer later and from
 * another thread. A request is turned into plain strings and passed on with a responder; the
 * responder's first call queues the reply to the UI thread, where it becomes a WebKit response.
 * One atomic flag per request, shared by the responder and the exception path, lets a single
 * answer through.
 */
#include "shell/schemes.hpp"

#include "config/context.hpp"
#include "core/log.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "shell/callback_guard.hpp"
#include "shell/ui_thread.hpp"

#include <atomic>
#include <libsoup/soup.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace corvanta {

namespace {

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    assert_ui_thread();
    // The body moves to the heap so the bytes can point at it without a copy. The stream keeps its
    // own reference, so the string is deleted only once the last reader is done, possibly after
    // this function returns.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);

    auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          reason_phrase(response.status));
    webkit_uri_scheme_response_set_content_type(reply.get(), response.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
    assert_ui_thread();
    auto* boxed = new SchemeHandler(std::move(handler));
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* raw, gpointer data) {
            auto& handle = *static_cast<SchemeHandler*>(data);
            SchemeRequest request{webkit_uri_scheme_request_get_uri(raw),
                                  webkit_uri_scheme_request_get_path(raw),
                                  webkit_uri_scheme_request_get_http_method(raw)
                                      ? webkit_uri_scheme_request_get_http_method(raw)
                                      : "GET"};
            // The responder may run after this callback has returned, so it carries its own
            // reference to the request.
            auto kept = GObjectPtr<WebKitURISchemeRequest>::retain(raw);
            auto answered = std::make_shared<std::atomic<bool>>(false);
            try {
                handle(request, [kept, answered](SchemeResponse response) {
                    // The exchange returns the old value: the first caller reads false and goes
                    // on, while a second one, even at the same moment on another thread, reads
                    // true.
                    if (answered->exchange(true)) {
                        log_line("corvanta: a scheme request was answered twice; the first "
                                 "answer stands");
                        return;
                    }
                    run_on_ui_thread([kept, response = std::move(response)]() mutable {
                        finish(kept.get(), std::move(response));
                    });
                });
            } catch (...) {
                // The page would wait for this address for ever; it gets the fault instead.
                report_callback_fault("the scheme handler");
                // A handler that answered before it threw has already set the flag, and that
                // answer stands. Otherwise setting it here makes any later call of the responder
                // lose to this 500.
                if (!answered->exchange(true)) {
                    SchemeResponse response;
                    response.status = 500;
                    response.mime_type = "text/plain; charset=utf-8";
                    response.body = "the host could not answer this address";
                    guard_callback("the scheme handler's fault answer",
                                   [&] { finish(raw, std::move(response)); });
                }
            }
        },
        boxed, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

} // namespace corvanta
