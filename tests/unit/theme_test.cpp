/*
 * Checks how the theme is read, stored and applied, and what the application's info text says.
 * Each case works in a temporary folder, and FakePaths makes the code look for config/theme.json
 * there. Reading has no error to report: whatever is not accepted as light comes back as dark.
 * Setting can fail and goes in a fixed order: the text is judged, the file is written, then the
 * window is recoloured, so a failure leaves the later steps undone. FakeWindow records the colours
 * it receives, which lets the tests see how far a call got.
 */
#include "commands/app_info.hpp"
#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "core/url.hpp"
#include "planted_file.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_window.hpp"
#include "test_dir.hpp"
#include "theme/theme.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using testing::read_file;
using testing::TestDir;
using testing::write_file;

TEST(StoredTheme, IsLightOnlyForExactlyLight) {
    struct Row {
        // An empty string is a separate case from nullopt: the file exists but has no content.
        std::optional<std::string> file; // nullopt: no file
        Theme theme;
    };
    // The match is on the exact value of a top-level "theme" member, so a capital, a trailing
    // space, a number or another member name gives dark. The text must also be one complete JSON
    // document: the trailing x spoils an otherwise good file, and the byte 0xff is not valid
    // UTF-8.
    const Row rows[] = {
        {std::nullopt, Theme::Dark},
        {"", Theme::Dark},
        {R"({"theme":"light"})", Theme::Light},
        {"{\n  \"theme\": \"light\",\n  \"other\": 1\n}\n", Theme::Light},
        {R"({"theme":"dark"})", Theme::Dark},
        {R"({"theme":"Light"})", Theme::Dark},
        {R"({"theme":"light "})", Theme::Dark},
        {R"({"theme":1})", Theme::Dark},
        {R"({"mode":"light"})", Theme::Dark},
        {R"(["light"])", Theme::Dark},
        {"light", Theme::Dark},
        {"{\"theme\":\"light\"} x", Theme::Dark},
        {"{\"theme\":\"\xff\"}", Theme::Dark},
    };
    for (const auto& row : rows) {
        TestDir dir;
        FakePaths paths(dir.path());
        if (row.file)
            write_file(dir.path() / "config" / "theme.json", *row.file);
        EXPECT_EQ(load_stored_theme(paths), row.theme) << row.file.value_or("(none)");
    }
    // With no base folder there is no file to look for, and that answers dark as well.
    EXPECT_EQ(load_stored_theme(FakePaths(std::nullopt)), Theme::Dark);
}

// Start-up reads the theme before the window exists: whatever lies under the name answers
// dark at once; only a regular file within the limit is read.
TEST(StoredTheme, IsDarkForAnythingButARegularFileWithinTheLimit) {
    for (const auto& row : testing::kPlantedRows) {
        TestDir dir;
        const auto file = dir.path() / "config" / "theme.json";
        // The text handed to the helper says light, so a dark answer shows that it was not read.
        // AtLimit is the one kind expected to be read.
        const Theme wanted = row.kind == testing::Planted::AtLimit ? Theme::Light : Theme::Dark;
        // The callback returns an empty string when the theme is the wanted one and a description
        // otherwise, so one comparison below serves every kind.
        const std::string found = testing::with_planted(
            row.kind, file, R"({"theme":"light"})", kLargestThemeFile, [&]() -> std::string {
                const Theme theme = load_stored_theme(FakePaths(dir.path()));
                return theme == wanted ? "" : "read as " + std::string(theme_name(theme));
            });
        if (found == "skip") {
            std::printf("(%s skipped: no mount namespace here)\n", row.name);
            continue;
        }
        EXPECT_EQ(found, "") << row.name;
    }
}

TEST(SetWindowTheme, WritesTheCompactFileThenRecolours) {
    TestDir dir;
    FakePaths paths(dir.path());
    FakeWindow window;
    ASSERT_TRUE(set_window_theme("light", paths, window));
    EXPECT_EQ(read_file(dir.path() / "config" / "theme.json"), R"({"theme":"light"})");
    // Comparing the whole vector proves exactly one recolouring. The inner parentheses stop the
    // macro from splitting its arguments at the commas between the braces.
    EXPECT_EQ(window.window_colours, std::vector<Rgba>{(Rgba{250, 250, 249, 255})});
    EXPECT_EQ(window.webview_colours, std::vector<Rgba>{(Rgba{250, 250, 249, 255})});
    EXPECT_EQ(load_stored_theme(paths), Theme::Light);

    ASSERT_TRUE(set_window_theme("dark", paths, window));
    EXPECT_EQ(read_file(dir.path() / "config" / "theme.json"), R"({"theme":"dark"})");
    EXPECT_EQ(window.webview_colours.back(), (Rgba{10, 10, 12, 255}));
}

// Every text but exactly "dark" or "light" is refused with the one plain text the page shows,
// before anything is written or recoloured. (The command's answer wraps it as a JSON string:
// see the dispatcher's tests; the page receiving it through the bridge: the e2e spine case.)
TEST(SetWindowTheme, RefusesOtherTextsAndChangesNothing) {
    const std::string huge(10 * 1024 * 1024, 'x');
    // The explicit length 6 keeps the NUL byte in the text. Built from the literal alone, the view
    // would stop before it and be a plain "light", which is accepted.
    for (std::string_view text :
         {std::string_view("Light"), std::string_view("DARK"), std::string_view(""),
          std::string_view("blue"), std::string_view("light "), std::string_view("dark\n"),
          std::string_view(" dark"), std::string_view("ligh"), std::string_view("light\0", 6),
          std::string_view(huge)}) {
        TestDir dir;
        FakePaths paths(dir.path());
        FakeWindow window;
        auto result = set_window_theme(text, paths, window);
        ASSERT_FALSE(result) << text.substr(0, 30);
        EXPECT_EQ(result.error(), "theme must be dark or light") << text.substr(0, 30);
        // Not even the folder may appear, so the text has to be judged before any preparation for
        // the write.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "config")) << text.substr(0, 30);
        EXPECT_TRUE(window.window_colours.empty()) << text.substr(0, 30);
        EXPECT_TRUE(window.webview_colours.empty()) << text.substr(0, 30);
    }
}

TEST(SetWindowTheme, ReportsFailuresAsPlainTexts) {
    FakeWindow window;
    auto no_folder = set_window_theme("light", FakePaths(std::nullopt), window);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "unknown path");

    TestDir dir;
    // A plain file named config means that theme.json cannot be created below it; the system
    // answers ENOTDIR, which is 20 on Linux.
    write_file(dir.path() / "config", "a file where the folder should be");
    auto blocked = set_window_theme("light", FakePaths(dir.path()), window);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(window.window_colours.empty()) << "recoloured after a failed write";

    TestDir other;
    FakeWindow broken;
    broken.fail_with = "window not found";
    // Here the write succeeds and the window fails. The file is not rolled back, so the new choice
    // is still stored although the call reports an error.
    auto recolour = set_window_theme("light", FakePaths(other.path()), broken);
    ASSERT_FALSE(recolour);
    EXPECT_EQ(recolour.error(), "window not found");
    EXPECT_EQ(read_file(other.path() / "config" / "theme.json"), R"({"theme":"light"})");
}

TEST(AppInfo, AnswersItsEightMembersInOrder) {
    auto context = materialize_embedded_context();
    ASSERT_TRUE(context);
    TestDir dir;
    FakePaths paths(dir.path());
    AppState state(Url::parse("https://pos.example.test")->text(), nullptr);
    // The whole text is compared, so member order and spacing count. Parsing the address adds its
    // trailing slash; with no update pending and no theme file, those members are null and "dark".
    EXPECT_EQ(app_info_json(*context, state, paths,
                            "https://pos.example.test/native/updates/prod/desktop.json"),
              R"({"version":"26.11.8","platform":"linux","identifier":"ai.corvanta.client",)"
              R"("appUrl":"https://pos.example.test/",)"
              R"("updateManifestUrl":"https://pos.example.test/native/updates/prod/desktop.json",)"
              R"("pendingUpdate":null,"printProtocol":4,"theme":"dark"})");

    // The same state and folder, changed after the first answer, show that both values are looked
    // up on each call. An address that does not parse becomes null instead of failing the whole
    // answer.
    state.pending_update.set("26.12.0");
    write_file(dir.path() / "config" / "theme.json", R"({"theme":"light"})");
    auto info = Json::parse(app_info_json(*context, state, paths, "not a url"));
    EXPECT_EQ(info["pendingUpdate"], "26.12.0");
    EXPECT_EQ(info["theme"], "light");
    EXPECT_TRUE(info["updateManifestUrl"].is_null());
}

} // namespace
} // namespace corvanta
