#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanta {

struct EmbeddedContext;

struct SchemeRequest {
    std::string uri;
    std::string path;
    std::string method;
};

struct SchemeResponse {
    int status = 200;
    std::string mime_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers a scheme request; may be called from any thread, exactly once.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Handles requests of one custom scheme, answering now or later through the responder.
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// Registers an asynchronous handler for `scheme` on the web context, on the UI thread. Must
// happen before the first webview loads anything.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

// The host's own content: the embedded file for the request's path (with the table's
// fallback), served with the local content security policy.
[[nodiscard]] SchemeResponse local_content_response(const EmbeddedContext& context,
                                                    const SchemeRequest& request);

} // namespace corvanta
