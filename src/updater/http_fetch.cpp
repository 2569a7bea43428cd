#include "updater/http_fetch.hpp"

#include <curl/curl.h>
#include <memory>

namespace corvanta {

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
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

} // namespace

Result<HttpAnswer, std::string> http_get(const std::string& url, std::string_view accept) {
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
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Corvanta-Host-Updater");
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
    if (CURLcode code = curl_easy_perform(easy.get()); code != CURLE_OK)
        return failure("could not fetch " + url + ": " +
                       (error[0] ? std::string(error) : std::string(curl_easy_strerror(code))));
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace corvanta
