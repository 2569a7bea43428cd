#include "updater/http_fetch.hpp"

#include "core/log.hpp"

#include <curl/curl.h>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvanta {

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// A transfer handle attached to a multi handle, detached again on every path out.
class Attached {
  public:
    Attached(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) {
        m_attached = curl_multi_add_handle(multi, easy) == CURLM_OK;
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached() {
        if (m_attached)
            curl_multi_remove_handle(m_multi, m_easy);
    }
    explicit operator bool() const { return m_attached; }

  private:
    CURLM* m_multi;
    CURL* m_easy;
    bool m_attached = false;
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

constexpr long kMaxRedirects = 5;

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An address read by the HTTP library's own parser, so that what is judged is what it would
// connect to; `relative_to` resolves a redirect's Location against the address it answered.
struct Address {
    std::string text;
    std::string scheme;
    std::string host;
};

Result<Address, std::string> read_address(const std::string& url,
                                          const std::string* relative_to = nullptr) {
    const auto unreadable = [&] {
        return failure("the address " + printable(url, 300) + " cannot be read");
    };
    std::unique_ptr<CURLU, UrlCleanup> handle(curl_url());
    if (!handle)
        return failure(std::string("the HTTP library could not start"));
    if (relative_to &&
        curl_url_set(handle.get(), CURLUPART_URL, relative_to->c_str(), 0) != CURLUE_OK)
        return unreadable();
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return unreadable();
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr)
            return std::nullopt;
        std::unique_ptr<char, CurlTextFree> owned(raw);
        return std::string(raw);
    };
    auto text = part(CURLUPART_URL);
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!text || !scheme || !host)
        return unreadable();
    return Address{std::move(*text), lower_ascii(std::move(*scheme)),
                   lower_ascii(std::move(*host))};
}

Result<void, std::string> allowed_scheme(const Address& address, const FetchRules& rules) {
    if (address.scheme == "https" || (rules.allow_http && address.scheme == "http"))
        return {};
    return failure("the address " + printable(address.text, 300) + " is not https (refused)");
}

// One request's state, as the HTTP library's callbacks see it.
struct Exchange {
    CURL* easy = nullptr;
    const FetchRules* rules = nullptr;
    const std::string* url = nullptr;
    HttpAnswer* answer = nullptr;
    // The Location of the response being read, and whether the transfer was ended to follow it.
    std::optional<std::string> location{};
    bool redirected = false;
    // Why the transfer was ended early, when the body was too large.
    std::string refusal{};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        exchange->location.reset();
        return bytes;
    }
    if (line != "\r\n" && line != "\n") {
        constexpr std::string_view kLocation = "location:";
        if (line.size() > kLocation.size() &&
            lower_ascii(std::string(line.substr(0, kLocation.size()))) == kLocation) {
            std::string_view value = line.substr(kLocation.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                      value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            exchange->location = std::string(value);
        }
        return bytes;
    }
    // The end of a response's headers: judged before a byte of its body is read.
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return bytes;
    if (status >= 300 && status < 400 && exchange->location) {
        exchange->redirected = true;
        return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > exchange->rules->max_body) {
        exchange->refusal = "the server announced " + std::to_string(announced) + " bytes for " +
                            printable(*exchange->url, 300) + ", more than the " +
                            std::to_string(exchange->rules->max_body) + " taken";
        return 0;
    }
    return bytes;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    auto& body = exchange->answer->body;
    const std::size_t bytes = size * count;
    if (body.size() + bytes > exchange->rules->max_body) {
        exchange->refusal = "the server sent more than the " +
                            std::to_string(exchange->rules->max_body) + " bytes taken for " +
                            printable(*exchange->url, 300);
        return 0;
    }
    body.insert(body.end(), data, data + bytes);
    return bytes;
}

// The longest a transfer sleeps between two looks at its stop request when nothing wakes it
// (curl's own time-outs still run while it sleeps).
constexpr int kPollMilliseconds = 1000;

// Runs the transfer of `easy` to its end, or until `stop` is requested: the multi interface
// lets a stop request wake the waiting transfer at once instead of at curl's next progress
// call.
Result<CURLcode, std::string> perform(CURL* easy, const std::stop_token& stop) {
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!multi)
        return failure(std::string("the HTTP library could not start"));
    Attached attached(multi.get(), easy);
    if (!attached)
        return failure(std::string("the HTTP library could not start"));
    // Declared after the handles, so it is gone (and no longer running on another thread)
    // before they are.
    std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
    int running = 1;
    while (running > 0) {
        if (stop.stop_requested())
            return failure(std::string(kTransferAbandoned));
        if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK)
            return failure(std::string("the HTTP library failed: ") + curl_multi_strerror(code));
        if (running == 0)
            break;
        if (CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
            code != CURLM_OK)
            return failure(std::string("the HTTP library failed: ") + curl_multi_strerror(code));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result;
    }
    return failure(std::string("the HTTP library gave no outcome"));
}

// One request, no redirect followed: the answer, or the address it redirects to.
struct Fetched {
    HttpAnswer answer;
    std::optional<std::string> location;
};

Result<Fetched, std::string> fetch_once(const std::string& url, std::string_view accept,
                                        const FetchRules& rules, const std::stop_token& stop) {
    if (stop.stop_requested())
        return failure(std::string(kTransferAbandoned));
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        return failure(std::string("the HTTP library could not start"));
    const std::string accept_header = "Accept: " + std::string(accept);
    std::unique_ptr<curl_slist, ListFree> headers(
        curl_slist_append(nullptr, accept_header.c_str()));
    Fetched fetched;
    Exchange exchange{easy.get(), &rules, &url, &fetched.answer};
    char error[CURL_ERROR_SIZE] = {};
    const char* protocols = rules.allow_http ? "http,https" : "https";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // Redirects are judged here, one by one, before they are asked.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!rules.authorities.empty())
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, rules.authorities.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that drips its answer must not hold the update lane's one thread (and every
    // later check) for good: under 1 KiB/s for a minute ends the transfer, and so does the
    // whole answer taking longer than its largest size would at 64 KiB/s, plus a minute.
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT,
                     static_cast<long>(60 + rules.max_body / (64 * 1024)));
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // An abandoned transfer still resolving a name (an offline till whose resolver never
    // answers) would otherwise be waited for until the resolver gives up, holding the exit.
    curl_easy_setopt(easy.get(), CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Corvanta-Host-Updater");
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
    TRY_ASSIGN(const CURLcode code, perform(easy.get(), stop));
    if (exchange.redirected) {
        fetched.location = std::move(exchange.location);
        return fetched;
    }
    if (!exchange.refusal.empty())
        return failure(std::move(exchange.refusal));
    if (code != CURLE_OK)
        return failure(
            "could not fetch " + printable(url, 300) + ": " +
            printable(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)), 300));
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &fetched.answer.status);
    return fetched;
}

} // namespace

Result<HttpAnswer, std::string> http_get(const std::string& url, std::string_view accept,
                                         const FetchRules& rules, std::stop_token stop) {
    if (stop.stop_requested())
        return failure(std::string(kTransferAbandoned));
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return failure(std::string("the HTTP library could not start"));
    TRY_ASSIGN(const Address asked, read_address(url));
    TRY(allowed_scheme(asked, rules));
    Address at = asked;
    for (long redirects = 0;; ++redirects) {
        TRY_ASSIGN(Fetched fetched, fetch_once(at.text, accept, rules, stop));
        if (!fetched.location)
            return std::move(fetched.answer);
        if (redirects == kMaxRedirects)
            return failure("more than " + std::to_string(kMaxRedirects) + " redirects from " +
                           printable(url, 300));
        TRY_ASSIGN(Address next, read_address(*fetched.location, &at.text));
        const std::string said =
            "the server redirected " + printable(at.text, 300) + " to " + printable(next.text, 300);
        // An update comes from the host it was asked of; a redirect elsewhere, or down to
        // plain http, would let whoever controls that answer serve it instead.
        if (next.host != asked.host)
            return failure(said + ", another host (refused)");
        if (!allowed_scheme(next, rules) || (asked.scheme == "https" && next.scheme != "https"))
            return failure(said + ", which is not https (refused)");
        at = std::move(next);
    }
}

} // namespace corvanta
