/*
 * Puts addresses through the navigation policy, the sign-in callback links and the form encoding,
 * and compares each answer with a table. The policy tests ask navigation_decision about an address
 * under both scheme forms. The callback tests turn a custom-scheme link into a page of the
 * application, or into nothing when any part of it is out of order. The deep-link test then picks
 * from a list of such links and sends them through the payload text and back. All but the encoding
 * and payload checks measure against the same application address.
 */
#include "navigation/navigation.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// The parse result is dereferenced before any test runs, so this has to remain a valid URL. Its
// path, query and fragment appear in no expected target; scheme and host do.
const Url kAppUrl = *Url::parse("https://pos.corvanta.ai/home/pos-start?x=1#top");

TEST(NavigationPolicy, TableOfUrls) {
    using enum NavigationDecision;
    const Origin app = kAppUrl.origin();
    // Allow needs the same scheme, host and port once the address is normalised, so :443 and an
    // upper-case host still match while :8443 does not. The challenge host counts only over https
    // and only as the host, not as part of a path. Web, mail and telephone addresses that do not
    // match go to the system, and other schemes are refused, even a blob: address that names the
    // application inside. The about: pages are compared whole, so "about:blank#x" fails.
    const std::pair<std::string, NavigationDecision> cases[] = {
        {"https://pos.corvanta.ai/orders", Allow},
        {"https://pos.corvanta.ai:443/orders?x#y", Allow},
        {"https://POS.corvanta.ai/", Allow},
        {"http://pos.corvanta.ai/orders", OpenExternally}, // another scheme is another origin
        {"https://pos.corvanta.ai:8443/", OpenExternally},
        {"https://docs.corvanta.ai/help", OpenExternally},
        {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b", Allow},
        {"http://challenges.cloudflare.com/", OpenExternally},
        {"https://evil.example/challenges.cloudflare.com", OpenExternally},
        {"mailto:office@example.com", OpenExternally},
        {"MAILTO:office@example.com", OpenExternally},
        {"tel:+4930123456", OpenExternally},
        {"file:///etc/passwd", Refuse},
        {"data:text/html,<b>x</b>", Refuse},
        {"javascript:alert(1)", Refuse},
        {"blob:https://pos.corvanta.ai/1b4e28ba-2fa1", Refuse},
        {"about:blank", Allow},
        {"about:srcdoc", Allow},
        {"about:blank#x", Refuse},
        {"about:config", Refuse},
        {"https://corvanta-offline.localhost/", OpenExternally},
        {"http://corvanta-offline.localhost:8000/pin", OpenExternally},
        {"corvanta://localhost/index.html", Refuse},
        {"ai.corvanta.client://auth/callback?code=abc", Refuse},
        {"ftp://files.example/x", Refuse},
        {"", Refuse},
    };
    for (const auto& [url, decision] : cases) {
        SCOPED_TRACE(url);
        // No address in this table is a page of the host under either form, so both have to give
        // the same answer.
        EXPECT_EQ(navigation_decision(url, app, SchemeForm::OwnName), decision);
        EXPECT_EQ(navigation_decision(url, app, SchemeForm::HttpLocalhost), decision);
    }
}

// The host's own pages are the addresses its shell serves, and only those: the same name on
// another port (or in the other shell's form) is a local program's site, handed to the system
// like any other.
TEST(NavigationPolicy, TheHostsPagesAreOnlyTheAddressesItsShellServes) {
    using enum NavigationDecision;
    const Origin app = kAppUrl.origin();
    // One address with its expected answer under each form.
    struct Row {
        const char* url;
        NavigationDecision own_name;
        NavigationDecision http_localhost;
    };
    const Row rows[] = {
        {"corvanta-offline://localhost/?state=offline", Allow, Refuse},
        {"corvanta-offline://localhost:8000/", Refuse, Refuse},
        {"corvanta-offline://elsewhere/", Refuse, Refuse},
        {"http://corvanta-offline.localhost/?state=offline", OpenExternally, Allow},
        {"http://corvanta-offline.localhost:80/", OpenExternally, Allow},
        {"http://corvanta-offline.localhost:8000/pin", OpenExternally, OpenExternally},
        {"http://corvanta-offline.localhost:1/", OpenExternally, OpenExternally},
        {"http://corvanta-offline.localhost./", OpenExternally, OpenExternally},
        {"http://user@corvanta-offline.localhost/", OpenExternally, OpenExternally},
        {"http://corvanta.localhost/", OpenExternally, OpenExternally},
        {"corvanta://localhost/index.html", Refuse, Refuse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(navigation_decision(row.url, app, SchemeForm::OwnName), row.own_name);
        EXPECT_EQ(navigation_decision(row.url, app, SchemeForm::HttpLocalhost), row.http_localhost);
    }
}

TEST(AuthCallback, ValidLinksBecomeTheApplicationsCallbackPage) {
    // Parameters keep their order but are decoded and encoded anew, so "/orders" comes out as
    // %2Forders and "~" as %7E. An empty piece between two "&" disappears, while an empty "error="
    // stays beside a code. A bare "#" at the end is accepted and dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"ai.corvanta.client://auth/callback?code=abc&next=/orders",
         "https://pos.corvanta.ai/auth/callback?code=abc&next=%2Forders"},
        {"ai.corvanta.client://auth/callback?code=abc#",
         "https://pos.corvanta.ai/auth/callback?code=abc"},
        {"ai.corvanta.client://auth/callback?error=access_denied&error_description=User+said+no%21",
         "https://pos.corvanta.ai/auth/"
         "callback?error=access_denied&error_description=User+said+no%21"},
        {"ai.corvanta.client://auth/callback?next=%2Fa%2Fb&code=A-z.0_9~",
         "https://pos.corvanta.ai/auth/callback?next=%2Fa%2Fb&code=A-z.0_9%7E"},
        {"ai.corvanta.client://auth/callback?error=&&code=x",
         "https://pos.corvanta.ai/auth/callback?error=&code=x"},
        {"ai.corvanta.client://auth/callback?code=x&next=/",
         "https://pos.corvanta.ai/auth/callback?code=x&next=%2F"},
        {"ai.corvanta.client://auth/callback?error=x&error_description=caf%C3%A9",
         "https://pos.corvanta.ai/auth/callback?error=x&error_description=caf%C3%A9"},
    };
    for (const auto& [link, target] : cases) {
        SCOPED_TRACE(link);
        auto result = auth_callback_target(link, kAppUrl);
        // A link that gives nothing has to end the test here, because the next line dereferences
        // the result.
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, target);
    }
}

TEST(AuthCallback, InvalidLinksGiveNothing) {
    // Ends in "?", so each link below adds only its query, and `base` alone is a link with an
    // empty one.
    const std::string base = "ai.corvanta.client://auth/callback?";
    // 512 characters is the longest value accepted for a description or a code; one more is
    // refused.
    const std::string error_512(512, 'e');
    // A link needs a code or an error; `next` alone is not enough. Unknown or repeated parameters,
    // a port, a user name or a fragment with text spoil it, and scheme, host and path have to
    // match exactly, including case. Values are judged after decoding: "/a+b" holds a space,
    // "/a%5Cb" a backslash and "a%2Bb" a plus sign, which a code may not contain. `next` must
    // begin with a single slash, since "//evil.example" would name another host.
    const std::string links[] = {
        base + "code=abc&state=1",
        base + "code=abc&code=def",
        "ai.corvanta.client://auth:8080/callback?code=abc",
        "ai.corvanta.client://user@auth/callback?code=abc",
        base + "code=abc#x",
        base + "next=/",
        base,
        "ai.corvanta.client://auth/callback",
        base + "code=abc&next=//evil.example",
        base + "code=abc&next=/a%20b",
        base + "code=abc&next=/a+b",
        base + "code=abc&next=/a%C2%A0b",   // no-break space
        base + "code=abc&next=/a%E2%80%A8", // line separator
        base + "code=abc&next=/a%5Cb",
        base + "code=abc&next=orders",
        base + "code=",
        base + "code=a%2Bb",
        base + "code=" + std::string(513, 'a'),
        base + "error=x&error_description=" + error_512 + "e",
        base + "error=a%0Ab",
        base + "error=a%C2%85b", // a C1 control
        "https://auth/callback?code=abc",
        "ai.corvanta.client://login/callback?code=abc",
        "ai.corvanta.client://auth/callback/?code=abc",
        "ai.corvanta.client://auth/Callback?code=abc",
        "not a url",
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(auth_callback_target(link, kAppUrl));
    }
    // The same links at exactly 512 characters pass, so the ones above fail for their length and
    // not for their form.
    EXPECT_TRUE(auth_callback_target(base + "error=x&error_description=" + error_512, kAppUrl));
    EXPECT_TRUE(auth_callback_target(base + "code=" + std::string(512, 'a'), kAppUrl));
}

TEST(DeepLinks, FirstValidLinkWinsAndPayloadsMustBeArraysOfText) {
    // The first link has an unknown parameter and no code, the second is no callback link, so the
    // third is taken and the fourth is never used.
    const std::vector<std::string> links{"ai.corvanta.client://auth/callback?state=1",
                                         "https://pos.corvanta.ai/",
                                         "ai.corvanta.client://auth/callback?code=second",
                                         "ai.corvanta.client://auth/callback?code=third"};
    EXPECT_EQ(*first_callback_target(links, kAppUrl),
              "https://pos.corvanta.ai/auth/callback?code=second");
    // Only the two unusable links are left in the span, so there is no target.
    EXPECT_FALSE(first_callback_target(std::span(links).first(2), kAppUrl));

    // The quotation marks in the link have to be escaped in the payload to come back unchanged.
    EXPECT_EQ(read_deep_link_payload(deep_link_payload("ai.corvanta.client://x?a=\"b\"")),
              std::vector<std::string>{"ai.corvanta.client://x?a=\"b\""});
    // An empty array is a valid payload with no links, unlike the refusals after it: a bare
    // string, a number as an element and an array that is not closed.
    EXPECT_EQ(read_deep_link_payload("[]"), std::vector<std::string>{});
    EXPECT_FALSE(read_deep_link_payload("\"ai.corvanta.client://auth/callback?code=a\""));
    EXPECT_FALSE(read_deep_link_payload("[1]"));
    EXPECT_FALSE(read_deep_link_payload("[\"a\""));
    // A second start's argument is bytes: one that is not UTF-8 still makes a payload.
    EXPECT_EQ(
        read_deep_link_payload(deep_link_payload("ai.corvanta.client://auth/callback?code=\xad")),
        std::vector<std::string>{"ai.corvanta.client://auth/callback?code=\xef\xbf\xbd"});
}

TEST(FormEncoding, RoundTrip) {
    // Encoding works byte by byte: the accented letter gives two escapes, a space becomes "+", and
    // "*" stays.
    EXPECT_EQ(form_encode("a b/c~é*"), "a+b%2Fc%7E%C3%A9*");
    // Decoding takes hex digits of either case and leaves a malformed or cut-off escape, such as
    // %zz or a final %4, as it stands.
    EXPECT_EQ(form_decode("a+b%2Fc%7e%C3%A9%zz%4"), "a b/c~é%zz%4");
}

} // namespace
} // namespace corvanta
