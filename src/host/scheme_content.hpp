#pragma once

#include <functional>
#include <string>
#include <string_view>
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

// What the host does with a request of its webview, in the shells that serve the host's
// schemes as http://NAME.localhost hosts. The engine resolves every *.localhost name to this
// machine by itself, so a request for one of the host's names that the host left unanswered
// would be answered by whatever local program listens on its port: every such request is the
// host's, whatever its scheme, port or the frame that made it.
enum class HostRequest {
    Network,      // not one of the host's names
    FallbackPage, // the fallback page, at its one origin: the same page for every path
    LocalContent, // the host's own content, at its one origin
    Refused,      // either name anywhere else: answered "not found", never the network
};
[[nodiscard]] HostRequest classify_host_request(std::string_view uri);

// Whether a frame inside the main window's page may navigate to `uri`: never to the host's own
// names, whose content is the main frame's alone, and never to a scheme the system would hand
// to another program, which only the main frame may start, through the main window's policy.
// Any site's web address, and blank, data, blob and script addresses, are the frame's own.
[[nodiscard]] bool frame_may_navigate(std::string_view uri);

// A refusal for a request of the host's names that nothing of the host's answers.
[[nodiscard]] SchemeResponse refused_response();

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
