#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

class HostServices;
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

// The phrase of the status codes the host's schemes answer with ("OK", "Not Found", ...).
[[nodiscard]] const char* reason_phrase(int status);

// The host's own content: the embedded file for the request's path (with the table's
// fallback), served with the local content security policy.
[[nodiscard]] SchemeResponse local_content_response(const EmbeddedContext& context,
                                                    const SchemeRequest& request);

// The fallback page: the same page for every request, rendered afresh each time so a theme
// change shows on the next visit.
[[nodiscard]] SchemeResponse fallback_page_response(const HostServices& services);

} // namespace corvanta
