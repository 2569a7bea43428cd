/*
 * Checks the page that stands in for the application while it is slow to load or the device is
 * offline, along with the script that signals readiness. The tests first build and recognise the
 * page's own address in both scheme forms, then render the page with its headers. The
 * application's start URL links the later steps: its origin goes into the content policy and the
 * readiness script, while its full text goes into the page, escaped one way for script and another
 * for links. Everything is compared as returned values and text, so no script runs here, and the
 * tests share no state.
 */
#include "offline/load_watchdog.hpp"
#include "offline/offline_page.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// The search resumes one character after each match's start, so overlapping matches count
// separately: "aa" occurs twice in "aaa".
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(FallbackUrl, UsesTheWebviewsFormForTheHostsSchemes) {
    EXPECT_EQ(fallback_url(FallbackKind::Slow).text(), "corvanta-offline://localhost/?state=slow");
    EXPECT_EQ(fallback_url(FallbackKind::Offline).text(),
              "corvanta-offline://localhost/?state=offline");
    EXPECT_EQ(fallback_url(FallbackKind::Slow, SchemeForm::HttpLocalhost).text(),
              "http://corvanta-offline.localhost/?state=slow");
    EXPECT_TRUE(is_offline_page_url(fallback_url(FallbackKind::Offline, SchemeForm::HttpLocalhost),
                                    SchemeForm::HttpLocalhost));
    // Leaving out the form when building the URL gives the OwnName form, which is why it is
    // recognised under that one.
    EXPECT_TRUE(is_offline_page_url(fallback_url(FallbackKind::Slow), SchemeForm::OwnName));
    EXPECT_EQ(fallback_kind_name(FallbackKind::Slow), "Slow");
    EXPECT_EQ(fallback_kind_name(FallbackKind::Offline), "Offline");
}

// Only the one origin each shell serves the page from is the page; any other spelling of its
// name reaches whatever listens on this machine there.
TEST(FallbackUrl, IsRecognisedOnlyAtTheOriginTheShellServes) {
    struct Row {
        std::string_view uri;
        bool own_name;
        bool http_localhost;
    };
    // Path and query may be anything, but the origin must match and user info is refused. Port 80
    // passes in the http form because it is that scheme's default and names the same origin; 8080
    // and 8000 name others.
    const Row rows[] = {
        {"corvanta-offline://localhost/?state=slow", true, false},
        {"corvanta-offline://localhost/any/path?q", true, false},
        {"corvanta-offline://anything/x?y", false, false},
        {"corvanta-offline://localhost:8000/", false, false},
        {"corvanta-offline://user@localhost/", false, false},
        {"http://corvanta-offline.localhost/", false, true},
        {"http://corvanta-offline.localhost/a/b?c", false, true},
        {"http://corvanta-offline.localhost:80/", false, true},
        {"http://corvanta-offline.localhost:8080/a/b?c", false, false},
        {"http://corvanta-offline.localhost:8000/", false, false},
        {"http://user:pw@corvanta-offline.localhost/", false, false},
        {"http://corvanta-offline.localhost./", false, false},
        {"https://corvanta-offline.localhost/", false, false},
        {"http://corvanta-offline.localhost.evil.test/", false, false},
        {"http://localhost/", false, false},
        {"corvanta://localhost/", false, false},
        {"https://pos.example.test/", false, false},
    };
    // Each address is judged under both forms, since the page's address in one form must be
    // refused in the other.
    for (const Row& row : rows) {
        EXPECT_EQ(is_offline_page_url(url(row.uri), SchemeForm::OwnName), row.own_name) << row.uri;
        EXPECT_EQ(is_offline_page_url(url(row.uri), SchemeForm::HttpLocalhost), row.http_localhost)
            << row.uri;
    }
}

TEST(OfflinePage, PolicyNamesExactlyTheApplicationOrigin) {
    EXPECT_EQ(
        offline_page_csp(url("https://pos.example.test/home/pos-start")),
        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src "
        "https://pos.example.test; base-uri 'none'; form-action 'none'");
    // A port that isn't the scheme's default stays in the policy. The semicolon in the searched
    // text shows that the path was dropped right after it.
    EXPECT_NE(offline_page_csp(url("http://127.0.0.1:47811/home/pos-start"))
                  .find("connect-src http://127.0.0.1:47811;"),
              std::string::npos);
}

TEST(OfflinePage, ResponseHeadersInOrderAndThemes) {
    auto response =
        offline_page_response(url("https://pos.example.test/home/pos-start"), Theme::Light);
    EXPECT_EQ(response.status, 200);
    // Stops the test here on a different count, because the checks below index the headers.
    ASSERT_EQ(response.headers.size(), 3u);
    EXPECT_EQ(response.headers[0],
              (std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"}));
    EXPECT_EQ(response.headers[1].first, "Content-Security-Policy");
    EXPECT_EQ(response.headers[2],
              (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_NE(response.body.find("<html lang=\"en\" data-theme=\"light\">"), std::string::npos);
    auto dark = render_offline_page(url("https://pos.example.test/home/pos-start"), Theme::Dark);
    EXPECT_NE(dark.find("data-theme=\"dark\""), std::string::npos);
    for (std::string_view text :
         {"Still loading\xe2\x80\xa6", "This device is offline", "Try again", "Reload",
          "Orders you take are saved here and sent when you're back online.",
          "var CorvantaFallback", "Checking\xe2\x80\xa6"})
        EXPECT_NE(dark.find(text), std::string::npos) << text;
    // The prefix can be searched for as a whole because this start URL doesn't contain it, so a
    // match could only come from the template.
    EXPECT_EQ(dark.find("__CORVANTA_"), std::string::npos) << "a placeholder was left";
}

TEST(OfflinePage, StartUrlIsEscapedForScriptAndLinks) {
    // A hostile address: whatever the URL parser keeps must not close the script or attribute.
    auto hostile = url("https://pos.example.test/home/pos-start?a=1&b=%3C/script%3E");
    auto page = render_offline_page(hostile, Theme::Dark);
    const std::string text = hostile.text();
    // The address has one ampersand and stands in two links, so two escaped ones are expected. The
    // copy in the script keeps its ampersand raw and adds none.
    EXPECT_EQ(count(page, "&amp;"),
              2u * static_cast<size_t>(std::count(text.begin(), text.end(), '&')));
    EXPECT_NE(
        page.find("var START = \"https://pos.example.test/home/pos-start?a=1&b=%3C/script%3E\";"),
        std::string::npos);

    // The URL parser keeps raw < > " ' & in a query: the page must still hold.
    auto crafted =
        render_offline_page(url("https://pos.example.test/x?q=</script><b>\"'&"), Theme::Dark);
    // An HTML parser ends a script at this text even inside a string literal, so the one in the
    // address must not survive in either place.
    EXPECT_EQ(count(crafted, "</script>"), 2u) << "only the page's own two scripts end";
    EXPECT_NE(crafted.find(
                  "var START = \"https://pos.example.test/x?q=\\u003c/script>\\u003cb>\\\"'&\";"),
              std::string::npos);
    // The attribute is delimited by double quotes, so the single quote may stay raw while the
    // other four characters become entities.
    EXPECT_EQ(count(crafted,
                    "href=\"https://pos.example.test/x?q=&lt;/script&gt;&lt;b&gt;&quot;'&amp;\""),
              2u);
}

TEST(Readiness, ScriptCarriesTheOriginAsAJsonLiteral) {
    // Only the origin is passed on, so the path /x must not show up in the comparison the script
    // makes.
    auto script = readiness_script(url("http://127.0.0.1:47811/x").origin());
    EXPECT_NE(script.find("if (window.location.origin !== \"http://127.0.0.1:47811\") return;"),
              std::string::npos);
    EXPECT_NE(script.find("'__next_f' in window"), std::string::npos);
    EXPECT_NE(script.find("script[src*=\"/_next/\"]"), std::string::npos);
    EXPECT_NE(script.find("invoke('shell_ready')"), std::string::npos);
}

} // namespace
namespace {

// An address that contains a placeholder's name is written as text, never filled in again.
TEST(OfflinePagePlaceholders, AddressTextIsNotSearchedForPlaceholders) {
    auto url = Url::parse("https://pos.corvanta.ai/x/*__CORVANTA_FALLBACK_JS__*/__CORVANTA_THEME__"
                          "?__CORVANTA_START_URL_HTML__");
    ASSERT_TRUE(url);
    // The same page for an address without placeholder names, as the baseline for the counts
    // below.
    const std::string plain =
        render_offline_page(*Url::parse("https://pos.corvanta.ai/x"), Theme::Dark);
    const std::string page = render_offline_page(*url, Theme::Dark);
    const auto count = [](const std::string& text, std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Equal counts show that the placeholder names in the address brought in no further script
    // end; the next check does the same for double quotes.
    EXPECT_EQ(count(page, "</script"), count(plain, "</script"));
    EXPECT_EQ(count(page, "\""), count(plain, "\""));
    // The template's own theme placeholder has been filled by now, so what is counted comes from
    // the address alone. A second pass over the inserted text would have turned these into the
    // theme's name and lowered the count.
    EXPECT_EQ(count(page, "__CORVANTA_THEME__"), 3u) << "twice in the links, once in the script";
}

} // namespace
} // namespace corvanta
