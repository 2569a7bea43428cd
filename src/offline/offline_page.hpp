#pragma once

#include "config/scheme_form.hpp"
#include "core/url.hpp"
#include "theme/theme.hpp"

#include <string>
#include <utility>
#include <vector>

namespace corvanta {

// The view of the fallback page the load watchdog shows.
enum class FallbackKind { Slow = 0, Offline = 1 };

[[nodiscard]] std::string_view fallback_kind_name(FallbackKind kind); // "Slow", "Offline"

inline constexpr const char* kOfflineScheme = "corvanta-offline";

// The fallback page's address for a view, in the webview's address form for the host's
// schemes: corvanta-offline://localhost/ or http://corvanta-offline.localhost/, with
// "?state=slow" or "?state=offline".
[[nodiscard]] Url fallback_url(FallbackKind kind, SchemeForm form = SchemeForm::OwnName);

// True for the fallback page at the one origin the shell of `form` serves it from
// (corvanta-offline://localhost or http://corvanta-offline.localhost), any path and query. The
// engine resolves every *.localhost name to this machine by itself, so the same name with a port,
// another scheme or credentials, or the other shell's form, is whatever local program answers
// there: another site.
[[nodiscard]] bool is_offline_page_url(const Url& url, SchemeForm form);

// Only the page's own inline scripts and styles; connections only to the application's origin.
[[nodiscard]] std::string offline_page_csp(const Url& start_url);

// The page for the start URL and theme, with the start URL escaped for its script and its links.
[[nodiscard]] std::string render_offline_page(const Url& start_url, Theme theme);

struct OfflinePageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in this order
    std::string body;
};

// The answer to every request under the page's address: the same page whatever the path or
// query.
[[nodiscard]] OfflinePageResponse offline_page_response(const Url& start_url, Theme theme);

} // namespace corvanta
