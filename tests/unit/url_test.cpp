/*
 * Pins down how Url parses, joins, compares and writes addresses. The tests parse a text, apply
 * one operation and compare the resulting text or origin, so they fix the exact normalised
 * spelling that other code may compare or send.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Url, JoiningAnAbsolutePathReplacesPathQueryAndFragment) {
    struct Row {
        std::string_view base;
        std::string_view joined;
    };
    // The second base has a path, query and fragment, and all three must vanish. The port in the
    // third must survive, since it belongs to the origin.
    for (const Row& row :
         {Row{"https://pos.example.test", "https://pos.example.test/home/pos-start"},
          Row{"https://pos.example.test/app/?x=1#y", "https://pos.example.test/home/pos-start"},
          Row{"http://127.0.0.1:47811", "http://127.0.0.1:47811/home/pos-start"}}) {
        auto base = Url::parse(row.base);
        ASSERT_TRUE(base) << row.base;
        auto joined = base->join("/home/pos-start");
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->text(), row.joined);
    }
}

TEST(Url, OriginsApplyDefaultPortsAndSerialiseWithoutThem) {
    struct Row {
        std::string_view url;
        std::string_view origin;
    };
    // Port 443 is dropped for https as its default, while 8443 is kept. Host letters become lower
    // case, an IPv6 host keeps its brackets, and a custom scheme still yields scheme and host.
    for (const Row& row : {Row{"https://pos.example.test/a?b", "https://pos.example.test"},
                           Row{"https://pos.example.test:443/", "https://pos.example.test"},
                           Row{"https://POS.Example.test:8443/", "https://pos.example.test:8443"},
                           Row{"http://127.0.0.1:47811/x", "http://127.0.0.1:47811"},
                           Row{"http://[::1]:8080/", "http://[::1]:8080"},
                           Row{"corvanta://localhost/index.html", "corvanta://localhost"}}) {
        auto url = Url::parse(row.url);
        ASSERT_TRUE(url) << row.url;
        EXPECT_EQ(url->origin().serialize(), row.origin) << row.url;
    }
    // An explicit default port and a path make no difference to the origin, but the scheme does.
    EXPECT_EQ(Url::parse("https://a.test")->origin(), Url::parse("https://a.test:443/x")->origin());
    EXPECT_NE(Url::parse("https://a.test")->origin(), Url::parse("http://a.test")->origin());
}

TEST(Url, SerialisesAndSetsQueries) {
    EXPECT_EQ(Url::parse("https://pos.example.test")->text(), "https://pos.example.test/");
    // The new query replaces "x" entirely; it is not appended.
    EXPECT_EQ(Url::parse("https://a.test/p?x")->with_query("state=offline")->text(),
              "https://a.test/p?state=offline");
    for (std::string_view bad : {"", "not a url", "/relative/path", "https://"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

} // namespace
namespace {

// Raw bytes outside ASCII are written percent-encoded, so a URL's text is always ASCII (and a
// JSON writer or a page never meets bytes that are not UTF-8).
TEST(UrlBytes, NonAsciiIsPercentEncoded) {
    // The lone byte \xad is not valid UTF-8 but is still escaped as %AD. Each byte gets its own
    // escape, so the two bytes of é become %C3%A9.
    auto url = Url::parse("https://pos.corvanta.ai/home\xadpos?q=caf\xc3\xa9#\xff");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text(), "https://pos.corvanta.ai/home%ADpos?q=caf%C3%A9#%FF");
    // A host outside ASCII may be refused or converted; the test accepts both and only demands
    // ASCII if parsing succeeds.
    if (auto host = Url::parse("https://p\xc3\xb6s.example/")) {
        for (unsigned char c : host->text())
            EXPECT_LT(c, 0x80) << host->text();
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
    // of "che" would become part of \xbc.
    auto joined = Url::parse("https://pos.corvanta.ai/")->join("/k\xc3\xbc" "che");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->text(), "https://pos.corvanta.ai/k%C3%BCche");
}

} // namespace
} // namespace corvanta
