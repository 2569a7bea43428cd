#include "host/scheme_content.hpp"

#include "config/assets.hpp"
#include "config/context.hpp"
#include "host/host_services.hpp"
#include "offline/offline_page.hpp"
#include "theme/theme.hpp"

namespace corvanta {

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

SchemeResponse local_content_response(const EmbeddedContext& context,
                                      const SchemeRequest& request) {
    SchemeResponse response;
    response.headers.emplace_back("Content-Security-Policy", context.csp);
    response.headers.emplace_back("Cache-Control", "no-store");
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
