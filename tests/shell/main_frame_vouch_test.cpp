// Whether a main-frame response off the application's origin was the application's server's
// own redirect: read from where the main resource was first requested.
#include "shell/main_frame_vouch.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace corvanta {
namespace {

// Checks sent_by_app_server by feeding it addresses as plain text, with no window or server
// running. One test walks a table of cases against kApp; the other repeats a case that passes
// there with an empty origin.
constexpr std::string_view kApp = "http://127.0.0.1:8080";
constexpr std::string_view kChallenge = "https://challenges.cloudflare.com/cdn-cgi/challenge";

struct Case {
    const char* what;
    std::string_view first;
    std::string_view main_resource;
    std::string_view responding;
    // The expected answer, true only in rows where `first` has kApp's scheme, host and port and
    // `main_resource` equals `responding`.
    bool sent;
};

TEST(MainFrameVouch, OnlyTheApplicationsServerSendsTheWindowOffItsOrigin) {
    // Path, query and fragment do not count, but port 8081 against 8080 is enough for false. The
    // poll row starts on kApp and still expects false, because its main resource is not the
    // address responding.
    const Case cases[] = {
        {"the fallback page's recovery, redirected by the server", "http://127.0.0.1:8080/",
         kChallenge, kChallenge, true},
        {"a link of the page, whatever its path", "http://127.0.0.1:8080/orders?id=4#top",
         kChallenge, kChallenge, true},
        {"a frame's link to another site that redirects", "http://127.0.0.1:9090/bounce",
         kChallenge, kChallenge, false},
        {"a frame's link straight to the challenge", kChallenge, kChallenge, kChallenge, false},
        {"the same host on another port", "http://127.0.0.1:8081/", kChallenge, kChallenge, false},
        {"the same host on another scheme", "https://127.0.0.1:8080/", kChallenge, kChallenge,
         false},
        {"a record of another resource than the one answering", "http://127.0.0.1:8080/api/poll",
         "http://127.0.0.1:8080/api/poll", kChallenge, false},
        {"no first request recorded", "", kChallenge, kChallenge, false},
        {"an unreadable first request", "not a url", kChallenge, kChallenge, false},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so `what` is needed to tell which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(sent_by_app_server(c.first, c.main_resource, c.responding, kApp), c.sent)
            << c.what;
}

TEST(MainFrameVouch, NoApplicationOriginVouchesForNothing) {
    EXPECT_FALSE(sent_by_app_server("http://127.0.0.1:8080/", kChallenge, kChallenge, ""));
}

} // namespace
} // namespace corvanta
