#include "offline/offline_page.hpp"

#include "config/assets.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"

namespace corvanta {

namespace {

// Builds a new string and never rescans what it put in, so "&" can become "&amp;" without looping.
// `from` must not be empty, or the scan would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string::npos;
         at = found + from.size()) {
        out.append(text, at, found - at);
        out.append(to);
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

} // namespace

std::string_view fallback_kind_name(FallbackKind kind) {
    switch (kind) {
    case FallbackKind::Slow:
        return "Slow";
    case FallbackKind::Offline:
        return "Offline";
    }
    return "Offline";
}

Url fallback_url(FallbackKind kind, SchemeForm form) {
    auto page = Url::parse(scheme_origin(kOfflineScheme, form) + "/");
    if (!page)
        stop_host("the offline page URL is valid");
    auto url = page->with_query(kind == FallbackKind::Slow ? "state=slow" : "state=offline");
    if (!url)
        stop_host("the offline page URL is valid");
    return *url;
}

bool is_offline_page_url(const Url& url, SchemeForm form) {
    return !url.has_credentials() &&
           url.origin().serialize() == scheme_origin(kOfflineScheme, form);
}

std::string offline_page_csp(const Url& start_url) {
    // base-uri and form-action do not fall back to default-src, so they have to be closed by name.
    return "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
           "connect-src " +
           start_url.origin().serialize() + "; base-uri 'none'; form-action 'none'";
}

std::string render_offline_page(const Url& start_url, Theme theme) {
    // dump adds its own quotes, which is why the script placeholder below is replaced together
    // with the quotes around it.
    std::string script_form = Json(start_url.text()).dump();
    replace_all(script_form, "<", "\\u003c");
    std::string html_form = start_url.text();
    // "&" has to go first, or the "&" of "&quot;" would be escaped again. For example, a"b&c
    // becomes a&quot;b&amp;c.
    replace_all(html_form, "&", "&amp;");
    replace_all(html_form, "\"", "&quot;");
    replace_all(html_form, "<", "&lt;");
    replace_all(html_form, ">", "&gt;");

    // One pass over the template: text put in is never searched again, so an address that
    // happens to contain a placeholder's name cannot pull anything else into the page.
    const std::pair<std::string_view, std::string_view> fills[] = {
        {"\"__CORVANTA_START_URL_JS__\"", script_form},
        {"__CORVANTA_START_URL_HTML__", html_form},
        {"/*__CORVANTA_FALLBACK_JS__*/", generated::kFallbackScript},
        {"__CORVANTA_THEME__", theme_name(theme)},
    };
    const std::string_view source = generated::kOfflinePageTemplate;
    std::string page;
    // Only an estimate; the string still grows if the fills need more.
    page.reserve(source.size() + generated::kFallbackScript.size() + 4 * html_form.size());
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t next = std::string_view::npos;
        const std::pair<std::string_view, std::string_view>* fill = nullptr;
        for (const auto& candidate : fills) {
            const auto found = source.find(candidate.first, at);
            // Picks the placeholder nearest to `at`. A missing one gives npos, the largest value,
            // which is never below `next`.
            if (found < next) {
                next = found;
                fill = &candidate;
            }
        }
        if (!fill) {
            page.append(source.substr(at));
            break;
        }
        page.append(source.substr(at, next - at));
        page.append(fill->second);
        // Moves on in the template, not in the page, which keeps the filled-in text out of the
        // search.
        at = next + fill->first.size();
    }
    return page;
}

OfflinePageResponse offline_page_response(const Url& start_url, Theme theme) {
    OfflinePageResponse response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Security-Policy", offline_page_csp(start_url)},
                        {"Cache-Control", "no-store"}};
    response.body = render_offline_page(start_url, theme);
    return response;
}

} // namespace corvanta
