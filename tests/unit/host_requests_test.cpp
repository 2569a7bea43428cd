/*
 * Runs two tables of addresses through the host's URL decisions and compares each row with its
 * expected answer. The first asks classify_host_request who answers a request: local content, the
 * fallback page, a refusal or the network. The second asks frame_may_navigate whether a frame may
 * go to an address. A row that fails prints its address and the loop goes on, so one run shows all
 * the wrong rows.
 */
#include "host/scheme_content.hpp"

#include <gtest/gtest.h>
#include <string>

namespace corvanta {
namespace {

// The engine sends whatever the host leaves unanswered to the network, and every *.localhost
// name is this machine: none of the host's names may be left to it, in any spelling.
TEST(HostRequests, EveryRequestForTheHostsNamesIsTheHosts) {
    struct Row {
        const char* uri;
        HostRequest expected;
    };
    // Plain http on the default port is served, and writing out port 80 changes nothing. Another
    // port, https, ws or a trailing dot turns the same name into Refused. Names that merely
    // contain the host's, such as x.corvanta.localhost or corvanta.localhost.example.test, belong
    // to Network, and so does text that is no URL.
    const Row rows[] = {
        {"http://corvanta.localhost/", HostRequest::LocalContent},
        {"http://corvanta.localhost/assets/index.js?x=1", HostRequest::LocalContent},
        {"http://CORVANTA.localhost:80/", HostRequest::LocalContent},
        {"http://corvanta.localhost:8000/", HostRequest::Refused},
        {"https://corvanta.localhost/", HostRequest::Refused},
        {"http://corvanta.localhost./", HostRequest::Refused},
        {"http://user:pw@corvanta.localhost:81/", HostRequest::Refused},
        {"ws://corvanta.localhost/socket", HostRequest::Refused},
        {"http://corvanta-offline.localhost/?state=offline", HostRequest::FallbackPage},
        {"http://corvanta-offline.localhost/a/b?c", HostRequest::FallbackPage},
        {"http://corvanta-offline.localhost:80/", HostRequest::FallbackPage},
        {"http://corvanta-offline.localhost:8000/pin", HostRequest::Refused},
        {"https://corvanta-offline.localhost/", HostRequest::Refused},
        {"http://corvanta-offline.localhost./", HostRequest::Refused},
        {"http://user@corvanta-offline.localhost/", HostRequest::Refused},
        {"ws://corvanta-offline.localhost/", HostRequest::Refused},
        {"http://localhost/", HostRequest::Network},
        {"http://x.corvanta.localhost/", HostRequest::Network},
        {"http://corvanta.localhost.example.test/", HostRequest::Network},
        {"https://pos.corvanta.ai/home/pos-start", HostRequest::Network},
        {"not a url", HostRequest::Network},
    };
    for (const Row& row : rows)
        EXPECT_EQ(classify_host_request(row.uri), row.expected) << row.uri;
}

TEST(HostRequests, FramesKeepToTheWebAndNeverReachTheHostsNames) {
    struct Row {
        const char* uri;
        bool allowed;
    };
    // Loopback by number stays allowed, so the ban is on the host's names and not on this machine.
    // The last row's port, 99999, is above the highest valid one, 65535: an address with a broken
    // port must still come out as false.
    const Row rows[] = {
        {"https://ads.example.test/frame.html", true},
        {"http://127.0.0.1:47811/frame.html", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"data:text/html,<p>x</p>", true},
        {"blob:https://pos.example.test/0d1f", true},
        {"javascript:void(0)", true},
        {"http://corvanta.localhost/", false},
        {"http://corvanta.localhost:8080/", false},
        {"http://corvanta-offline.localhost/?state=offline", false},
        {"http://corvanta-offline.localhost:8000/pin", false},
        {"ai.corvanta.client://auth/callback?code=x", false},
        {"mailto:someone@example.test", false},
        {"tel:+15550100", false},
        {"ms-settings:privacy", false},
        {"file:///C:/Windows/win.ini", false},
        {"http://corvanta.localhost:99999/", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(frame_may_navigate(row.uri), row.allowed) << row.uri;
}

} // namespace
} // namespace corvanta
