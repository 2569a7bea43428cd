/*
 * Decides which addresses belong to the host's own names and builds the answers served for them.
 * classify_host_request looks at the host name first and the exact origin second, and
 * frame_may_navigate starts from its verdict before applying a list of schemes. The response
 * functions keep nothing between calls.
 */
#include "host/scheme_content.hpp"

#include "config/assets.hpp"
#include "config/context.hpp"
#include "config/scheme_form.hpp"
#include "core/url.hpp"
#include "host/host_services.hpp"
#include "navigation/navigation.hpp"
#include "offline/offline_page.hpp"
#include "theme/theme.hpp"

namespace corvanta {

// A status outside the list gets an empty string, never null, so the result can be used as text
// unchecked.
const char* reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "";
    }
}

HostRequest classify_host_request(std::string_view uri) {
    auto url = Url::parse(uri);
    // An unreadable address counts as Network here; a caller that must refuse it has to parse it
    // as well, as frame_may_navigate does.
    if (!url)
        return HostRequest::Network;
    // A name with its root's dot ("corvanta.localhost.") reaches the same machine.
    std::string_view host = url->host();
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    const std::string offline = std::string(kOfflineScheme) + ".localhost";
    const std::string local = std::string(kLocalScheme) + ".localhost";
    // The fallback page has one address, as the navigation policy knows it: its name in any
    // other form (a port, https, credentials) is never the page, and never the network either.
    if (host == offline)
        return is_offline_page_url(*url, SchemeForm::HttpLocalhost) ? HostRequest::FallbackPage
                                                                    : HostRequest::Refused;
    if (host != local)
        return HostRequest::Network;
    // The serialised origin covers scheme, host and port together: plain http on the default port
    // is LocalContent, while https or port 8080 on the same name is Refused.
    return url->origin().serialize() == scheme_origin(kLocalScheme, SchemeForm::HttpLocalhost)
               ? HostRequest::LocalContent
               : HostRequest::Refused;
}

bool frame_may_navigate(std::string_view uri) {
    if (classify_host_request(uri) != HostRequest::Network)
        return false;
    const std::string scheme = url_scheme(uri);
    // A web address this host cannot read might still name its hosts: refused.
    if ((scheme == "http" || scheme == "https") && !Url::parse(uri))
        return false;
    // url_scheme answers in lower case, so "HTTPS:" matches too. An address without a scheme gives
    // an empty string, matches nothing and is refused.
    for (std::string_view web : {"http", "https", "about", "data", "blob", "javascript"})
        if (scheme == web)
            return true;
    return false;
}

// The body stays empty, and no-store keeps the refusal from being cached and shown later.
SchemeResponse refused_response() {
    SchemeResponse response;
    response.status = 404;
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

SchemeResponse local_content_response(const EmbeddedContext& context,
                                      const SchemeRequest& request) {
    SchemeResponse response;
    // Both headers are set before the lookup, so a "not found" answer carries them as well.
    response.headers.emplace_back("Content-Security-Policy", context.csp);
    response.headers.emplace_back("Cache-Control", "no-store");
    // A request without a path asks for the root document.
    auto file = serve_embedded(context.assets, request.path.empty() ? "/" : request.path);
    if (!file) {
        response.status = 404;
        response.body = file.error();
        return response;
    }
    response.mime_type = std::string(file->mime_type);
    response.body = std::move(file->bytes);
    return response;
}

SchemeResponse fallback_page_response(const HostServices& services) {
    auto page = offline_page_response(services.start_url(), load_stored_theme(*services.paths));
    SchemeResponse response;
    response.status = page.status;
    response.mime_type = "text/html";
    response.headers = std::move(page.headers);
    response.body = std::move(page.body);
    return response;
}

} // namespace corvanta
