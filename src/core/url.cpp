#include "core/url.hpp"

#include <curl/curl.h>
#include <memory>

namespace corvanta {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
}

} // namespace

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string Origin::serialize() const {
    std::string text = scheme + "://" + host;
    if (port && port != default_port_for_scheme(scheme))
        text += ":" + std::to_string(*port);
    return text;
}

namespace {

// Sets one part of a handle (the whole URL, resolved against what the handle holds, or the
// query), creating the handle first when there is none.
Result<void, std::string> set_part(CurlUrl& handle, CURLUPart part, std::string_view text,
                                   unsigned flags) {
    if (!handle)
        handle.reset(curl_url());
    if (!handle)
        return failure(std::string("out of memory"));
    std::string owned(text);
    if (CURLUcode code = curl_url_set(handle.get(), part, owned.c_str(), flags); code != CURLUE_OK)
        return failure(std::string(curl_url_strerror(code)));
    return {};
}

} // namespace

// Bytes outside ASCII percent-encoded, as browsers write them in a path, query or fragment. The
// URL library would keep them raw, and text that is not UTF-8 must never reach a JSON writer or a
// page. (A host with such bytes no longer parses: the host has no international names.)
static std::string encode_non_ascii(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x80) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Result<Url, std::string> Url::parse(std::string_view raw) {
    const std::string text = encode_non_ascii(raw);
    CurlUrl handle;
    TRY(set_part(handle, CURLUPART_URL, text, kParseFlags));
    return from_handle(handle.get());
}

Result<Url, std::string> Url::join(std::string_view reference) const {
    CurlUrl handle;
    TRY(set_part(handle, CURLUPART_URL, m_text, kParseFlags));
    TRY(set_part(handle, CURLUPART_URL, encode_non_ascii(reference), kParseFlags));
    return from_handle(handle.get());
}

Result<Url, std::string> Url::with_query(std::string_view query) const {
    CurlUrl handle;
    TRY(set_part(handle, CURLUPART_URL, m_text, kParseFlags));
    TRY(set_part(handle, CURLUPART_QUERY, encode_non_ascii(query), 0));
    return from_handle(handle.get());
}

Origin Url::origin() const {
    return Origin{m_scheme, m_host, m_port};
}

Result<Url, std::string> Url::from_handle(void* opaque) {
    auto* handle = static_cast<CURLU*>(opaque);
    auto text = get_part(handle, CURLUPART_URL);
    auto scheme = get_part(handle, CURLUPART_SCHEME);
    if (!text || !scheme)
        return failure(std::string("not an absolute URL"));
    // The library decodes escapes in a host name; a host that is not plain ASCII is refused.
    for (unsigned char c : *text)
        if (c <= 0x20 || c >= 0x7f)
            return failure(std::string("not a valid URL"));
    Url url;
    url.m_text = std::move(*text);
    url.m_scheme = std::move(*scheme);
    url.m_host = get_part(handle, CURLUPART_HOST).value_or("");
    for (char& c : url.m_host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    url.m_path = get_part(handle, CURLUPART_PATH).value_or("");
    url.m_query = get_part(handle, CURLUPART_QUERY);
    url.m_fragment = get_part(handle, CURLUPART_FRAGMENT);
    url.m_has_credentials = get_part(handle, CURLUPART_USER).has_value() ||
                            get_part(handle, CURLUPART_PASSWORD).has_value();
    url.m_explicit_port = get_part(handle, CURLUPART_PORT).has_value();
    if (auto port = get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        unsigned long value = std::stoul(*port);
        if (value <= 65535)
            url.m_port = static_cast<std::uint16_t>(value);
    }
    return url;
}

} // namespace corvanta
