/*
 * Checks how serve_embedded turns a request path into a file from a table of Brotli-compressed
 * entries, and what the table built into the program holds. The fixture compresses four small
 * files and points table rows at the results, so the lookup tests know the plain bytes to expect.
 * One test passes a shortened copy of that table and another a row with unreadable data, to reach
 * answers without a file. The remaining tests read generated::kEmbeddedFiles: its order, its names
 * and its page.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <vector>

namespace corvanta {
namespace {

// A small table like the one the build generates, compressed the same way.
class AssetTable : public ::testing::Test {
  protected:
    void SetUp() override {
        add("/assets/index-BxqjKtUQ.css", "body{}");
        add("/assets/index-DwTuRPvG.js", "console.log(1)");
        add("/index.html", "<!doctype html><div id=root></div>");
        add("/settings.html", "settings");
        // The rows hold raw pointers into m_packed, so they are built only after the last add. A
        // later push_back could move the strings and leave the rows pointing at freed memory.
        for (size_t i = 0; i < m_names.size(); ++i)
            m_table.push_back({m_names[i],
                               reinterpret_cast<const unsigned char*>(m_packed[i].data()),
                               m_packed[i].size(), m_plain[i].size()});
    }

    void add(std::string name, std::string plain) {
        std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
        // Goes in as the room available and comes back as the compressed length.
        size_t size = packed.size();
        ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          plain.size(),
                                          reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                          reinterpret_cast<uint8_t*>(packed.data())));
        // Cut to the real length, because SetUp takes the row's compressed size from this string.
        packed.resize(size);
        m_names.push_back(std::move(name));
        m_plain.push_back(std::move(plain));
        m_packed.push_back(std::move(packed));
    }

    std::vector<std::string> m_names, m_plain, m_packed;
    std::vector<EmbeddedFile> m_table;
};

// The type follows the file served, not the request: "/assets/missing.js" gets the index and
// therefore text/html, while "/settings" finds its page once ".html" is added.
TEST_F(AssetTable, ServesAPathOrItsHtmlOrTheIndex) {
    struct Row {
        std::string_view request;
        std::string_view served;
        std::string_view type;
    };
    for (const Row& row :
         {Row{"/index.html", "/index.html", "text/html"},
          Row{"/assets/index-DwTuRPvG.js", "/assets/index-DwTuRPvG.js", "text/javascript"},
          Row{"/assets/index-BxqjKtUQ.css", "/assets/index-BxqjKtUQ.css", "text/css"},
          Row{"/settings", "/settings.html", "text/html"},
          Row{"/assets/missing.js", "/index.html", "text/html"},
          Row{"/", "/index.html", "text/html"}, Row{"/INDEX.HTML", "/index.html", "text/html"}}) {
        auto file = serve_embedded(m_table, row.request);
        ASSERT_TRUE(file) << row.request;
        EXPECT_EQ(file->path, row.served) << row.request;
        EXPECT_EQ(file->mime_type, row.type) << row.request;
    }
    auto script = serve_embedded(m_table, "/assets/index-DwTuRPvG.js");
    // Comparing with the text given to add shows that the bytes come back decompressed.
    EXPECT_EQ(script->bytes, "console.log(1)");
    auto fallback = serve_embedded(m_table, "/assets/other.js");
    EXPECT_EQ(fallback->bytes, "<!doctype html><div id=root></div>");
}

TEST_F(AssetTable, ATableWithoutIndexAnswersNothingForUnknownPaths) {
    // The first two rows are the stylesheet and the script, so the index is left out. The copied
    // rows still point into the fixture's m_packed.
    std::vector<EmbeddedFile> partial(m_table.begin(), m_table.begin() + 2);
    EXPECT_FALSE(serve_embedded(partial, "/missing"));
    EXPECT_TRUE(serve_embedded(partial, "/assets/index-DwTuRPvG.js"));
}

TEST_F(AssetTable, DamagedEntriesAreReportedNotServed) {
    std::string garbage = "not brotli at all";
    std::vector<EmbeddedFile> broken{{"/index.html",
                                      reinterpret_cast<const unsigned char*>(garbage.data()),
                                      garbage.size(), 40}};
    auto file = serve_embedded(broken, "/index.html");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "embedded file /index.html is damaged");
}

// Strictly less, so a path that appears twice fails as well as one out of order.
TEST(EmbeddedTable, IsSortedForLookup) {
    for (size_t i = 1; i < generated::kEmbeddedFiles.size(); ++i)
        EXPECT_LT(generated::kEmbeddedFiles[i - 1].path, generated::kEmbeddedFiles[i].path);
}

} // namespace
} // namespace corvanta

namespace corvanta {
namespace {

// The build embeds the workspace page as exactly its three files (test builds add their own
// fixtures under /e2e/), and its document loads nothing inline.
TEST(EmbeddedWorkspace, ThreeFilesUnderTheirFixedNames) {
    std::vector<std::string_view> paths;
    for (const auto& file : generated::kEmbeddedFiles)
        if (!file.path.starts_with("/e2e/"))
            paths.push_back(file.path);
    // Compares order as well as names, so the list must stay in the table's order.
    EXPECT_EQ(paths, (std::vector<std::string_view>{"/assets/index-BxqjKtUQ.css",
                                                    "/assets/index-DwTuRPvG.js", "/index.html"}));
    auto page = serve_embedded(generated::kEmbeddedFiles, "/index.html");
    ASSERT_TRUE(page);
    for (std::string_view expected :
         {"<html lang=\"en\">", "<title>Corvanta</title>", "name=\"theme-color\" content=\"#0a0a0c\"",
          "<script type=\"module\" crossorigin src=\"/assets/index-DwTuRPvG.js\"></script>",
          "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-BxqjKtUQ.css\">",
          "<div id=\"root\"></div>"})
        EXPECT_NE(page->bytes.find(expected), std::string::npos) << expected;
    // Inline script or style would be refused by the local content-security policy.
    EXPECT_EQ(page->bytes.find("<script>"), std::string::npos);
    // No closing bracket, so a style tag with attributes is found too. The script search above
    // needs its bracket, because the expected module tag also begins with "<script".
    EXPECT_EQ(page->bytes.find("<style"), std::string::npos);
    EXPECT_EQ(page->bytes.find("style="), std::string::npos);
}

} // namespace
} // namespace corvanta
