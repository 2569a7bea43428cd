/*
 * Judges where the main window may go and turns sign-in deep links into pages of the application.
 * navigation_decision compares an address with the few places that stay inside and sends other
 * web, mail and phone addresses to the system. auth_callback_target decodes a link's query, checks
 * each pair by its name's rule and encodes the accepted pairs anew, so the page never gets the
 * link's own spelling. The payload functions carry links as JSON arrays of strings. Nothing here
 * keeps state between calls.
 */
#include "navigation/navigation.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "offline/offline_page.hpp"

#include <algorithm>

namespace corvanta {

namespace {

bool is_scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? letter : letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Gives -1 for anything but a hex digit; form_decode tests for that before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The decoded value as the rules read it: bytes that are not UTF-8 read as U+FFFD, as a
// browser's form decoding would make them.
std::u32string chars_of(std::string_view value) {
    return utf8_scalars(value);
}

bool is_c0_or_c1(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

bool valid_code(std::string_view value) {
    if (value.empty() || value.size() > 512)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// Accepts only a path within the application, because the page may go there after sign-in. The
// limit of 512 counts bytes, not characters.
bool valid_next(std::string_view value) {
    if (value.empty() || value.size() > 512 || value.front() != '/')
        return false;
    // A browser reads "//name/x" as a path on another host.
    if (value.size() > 1 && value.starts_with("//"))
        return false;
    // Browsers take a backslash for a slash in web addresses, so "/\name" would act like "//name".
    if (value.find('\\') != std::string_view::npos)
        return false;
    const std::u32string chars = chars_of(value);
    return std::none_of(chars.begin(), chars.end(), [](char32_t c) {
        // Browsers drop tabs and line breaks from an address, so a tab between two slashes would
        // otherwise hide a "//".
        return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || is_unicode_white_space(c);
    });
}

// Unlike a code or a next path, an error text may be empty. Spaces and letters of any language
// pass; line breaks and other control characters do not.
bool valid_error_text(std::string_view value) {
    if (value.size() > 512)
        return false;
    const std::u32string chars = chars_of(value);
    return std::none_of(chars.begin(), chars.end(), is_c0_or_c1);
}

bool valid_pair(std::string_view name, std::string_view value) {
    if (name == "code")
        return valid_code(value);
    if (name == "next")
        return valid_next(value);
    if (name == "error" || name == "error_code" || name == "error_description")
        return valid_error_text(value);
    // An unknown name fails, and with it the whole link.
    return false;
}

} // namespace

// Gives the scheme in lower case, or an empty string when there is none: "MAILTO:x" gives
// "mailto", while "/a:b" gives nothing, since a slash cannot be part of a scheme.
std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(url[i], i == 0))
            return {};
        scheme += static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]);
    }
    return scheme;
}

NavigationDecision navigation_decision(std::string_view url, const Origin& app_origin,
                                       SchemeForm form) {
    const auto parsed = Url::parse(url);
    // Tested before the general web schemes below, which would send the application's own pages to
    // the system's browser.
    if (parsed && parsed->origin() == app_origin)
        return NavigationDecision::Allow;
    if (url == "about:blank" || url == "about:srcdoc")
        return NavigationDecision::Allow;
    if (parsed && is_offline_page_url(*parsed, form))
        return NavigationDecision::Allow;
    const std::string scheme = url_scheme(url);
    if (parsed && scheme == "https" && parsed->host() == kChallengeHost)
        return NavigationDecision::Allow;
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
        return NavigationDecision::OpenExternally;
    return NavigationDecision::Refuse;
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that the shift yields an index from 0 to 15: 0xC3 gives 12
    // and 3, written "%C3".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // The loop's own step skips the third character. Decoded text is not read again, so
            // "%252F" becomes "%2F", not a slash.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> auth_callback_target(std::string_view link, const Url& app_url) {
    const auto url = Url::parse(link);
    if (!url || url->scheme() != kDeepLinkScheme || url->host() != "auth" ||
        url->path() != "/callback" || url->has_credentials() || url->has_explicit_port())
        return std::nullopt;
    if (url->fragment() && !url->fragment()->empty())
        return std::nullopt;

    std::vector<std::pair<std::string, std::string>> kept;
    const std::string query = url->query().value_or("");
    std::size_t start = 0;
    // The bound includes the end so the last piece is handled like the others. For "a=1&b=2",
    // start goes 0, 4, 8 and stops; an empty query gives one empty piece, which is skipped.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string_view piece(query.data() + start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        // Only the first equals sign splits, so "next=/a?b=c" keeps "/a?b=c" as its value. Without
        // one, the whole piece is the name.
        const auto equals = piece.find('=');
        std::string name = form_decode(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : form_decode(piece.substr(equals + 1));
        // The check sees decoded text, so "%2F%2Fname" is judged as "//name".
        if (!valid_pair(name, value))
            return std::nullopt;
        // Names are compared decoded, so "c%6Fde" repeats "code". A repeat refuses the link, which
        // leaves no doubt about which value counts.
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const auto& pair) { return pair.first == name; });
        if (seen)
            return std::nullopt;
        kept.emplace_back(std::move(name), std::move(value));
    }
    const bool has_outcome = std::any_of(kept.begin(), kept.end(), [](const auto& pair) {
        return pair.first == "code" || pair.first == "error";
    });
    if (!has_outcome)
        return std::nullopt;

    std::string encoded;
    for (const auto& [name, value] : kept) {
        if (!encoded.empty())
            encoded += '&';
        // For example, "code=ab~1&next=/sale" is written as "code=ab%7E1&next=%2Fsale".
        encoded += form_encode(name) + "=" + form_encode(value);
    }
    // The query is written as encoded here: the URL parser would rewrite its escapes.
    auto page = app_url.join("/auth/callback");
    if (!page)
        return std::nullopt;
    return page->text() + "?" + encoded;
}

// Links that fail are passed over, and those after the first good one are not looked at.
std::optional<std::string> first_callback_target(std::span<const std::string> links,
                                                 const Url& app_url) {
    for (const std::string& link : links) {
        if (auto target = auth_callback_target(link, app_url))
            return target;
    }
    return std::nullopt;
}

// One item that is not a string refuses the whole payload, while an empty array is valid and gives
// an empty list.
std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view json) {
    auto parsed = parse_json(json);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> links;
    for (const auto& item : *parsed) {
        if (!item.is_string())
            return std::nullopt;
        links.push_back(item.get<std::string>());
    }
    return links;
}

// Makes a one-element array that read_deep_link_payload can read back. Bytes that are not UTF-8
// become U+FFFD; the default error handler would throw on them.
std::string deep_link_payload(std::string_view link) {
    Json array = Json::array();
    array.push_back(std::string(link));
    // Program arguments are bytes, not necessarily text.
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace corvanta
