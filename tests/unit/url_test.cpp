#include "core/url.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Url, JoiningAnAbsolutePathReplacesPathQueryAndFragment) {
    struct Row {
        std::string_view base;
        std::string_view joined;
    };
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
    EXPECT_EQ(Url::parse("https://a.test")->origin(), Url::parse("https://a.test:443/x")->origin());
    EXPECT_NE(Url::parse("https://a.test")->origin(), Url::parse("http://a.test")->origin());
}

TEST(Url, SerialisesAndSetsQueries) {
    EXPECT_EQ(Url::parse("https://pos.example.test")->text(), "https://pos.example.test/");
    EXPECT_EQ(Url::parse("https://a.test/p?x")->with_query("state=offline")->text(),
              "https://a.test/p?state=offline");
    for (std::string_view bad : {"", "not a url", "/relative/path", "https://"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

} // namespace
} // namespace corvanta
