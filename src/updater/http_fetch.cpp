#include "updater/http_fetch.hpp"

#include <curl/curl.h>
#include <memory>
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

// Packages are a few megabytes; anything far larger is not ours.
constexpr std::size_t kMaxBody = 512u * 1024 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::vector<std::uint8_t>*>(user);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxBody)
        return 0;
    body->insert(body->end(), data, data + bytes);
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

} // namespace

Result<HttpAnswer, std::string> http_get(const std::string& url, std::string_view accept,
                                         std::stop_token stop) {
    if (stop.stop_requested())
        return failure(std::string(kTransferAbandoned));
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return failure(std::string("the HTTP library could not start"));
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        return failure(std::string("the HTTP library could not start"));
    const std::string accept_header = "Accept: " + std::string(accept);
    std::unique_ptr<curl_slist, ListFree> headers(
        curl_slist_append(nullptr, accept_header.c_str()));
    HttpAnswer answer;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // An abandoned transfer still resolving a name (an offline till whose resolver never
    // answers) would otherwise be waited for until the resolver gives up, holding the exit.
    curl_easy_setopt(easy.get(), CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Corvanta-Host-Updater");
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
    TRY_ASSIGN(const CURLcode code, perform(easy.get(), stop));
    if (code != CURLE_OK)
        return failure("could not fetch " + url + ": " +
                       (error[0] ? std::string(error) : std::string(curl_easy_strerror(code))));
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace corvanta
