/*
 * Checks how XdgPaths turns environment variables and the user-dirs.dirs file into the
 * application's folders and the Downloads folder. The variables come from a map through an
 * injected lookup, so the real environment of the test run plays no part. The Downloads tests do
 * use real files, in a temporary home made anew for each row.
 */
#include "platform/linux/xdg_paths.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <map>

namespace corvanta {
namespace {

// The lookup owns a copy of the map, so the returned object stays usable after the argument is
// gone.
XdgPaths paths_with(std::map<std::string, std::string> variables) {
    return XdgPaths("ai.corvanta.client",
                    [variables](const char* name) -> std::optional<std::string> {
                        auto it = variables.find(name);
                        // An unset variable gives nullopt while a variable set to "" gives an
                        // empty string; the tests below exercise both.
                        if (it == variables.end())
                            return std::nullopt;
                        return it->second;
                    });
}

TEST(XdgPaths, UsesXdgFoldersThenHome) {
    auto xdg = paths_with(
        {{"HOME", "/home/till"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}});
    EXPECT_EQ(*xdg.app_data_dir(), "/data/ai.corvanta.client");
    EXPECT_EQ(*xdg.app_config_dir(), "/conf/ai.corvanta.client");
    // Logs follow the data folder, not the configuration folder.
    EXPECT_EQ(*xdg.app_log_dir(), "/data/ai.corvanta.client/logs");

    // Relative or empty XDG values are ignored, as the XDG rules say.
    auto home = paths_with(
        {{"HOME", "/home/till"}, {"XDG_DATA_HOME", "relative"}, {"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(*home.app_data_dir(), "/home/till/.local/share/ai.corvanta.client");
    EXPECT_EQ(*home.app_config_dir(), "/home/till/.config/ai.corvanta.client");
}

TEST(XdgPaths, NoHomeIsAnUnknownPath) {
    // The first element spells out the map type so that the two braced ones can be read as maps
    // too. The three are HOME unset, empty and relative.
    for (auto variables :
         {std::map<std::string, std::string>{}, {{"HOME", ""}}, {{"HOME", "rel"}}}) {
        auto paths = paths_with(variables);
        // Stops here if a path came back, so that error() is not read from a successful result.
        ASSERT_FALSE(paths.app_config_dir());
        EXPECT_EQ(paths.app_config_dir().error(), "unknown path");
        EXPECT_FALSE(paths.app_data_dir());
        ASSERT_FALSE(paths.downloads_dir());
        EXPECT_EQ(paths.downloads_dir().error(), "unknown path");
    }
}

// Exports go to the user's Downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs (in the XDG
// configuration folder) when it names "$HOME/..." or an absolute folder, else ~/Downloads.
TEST(XdgPaths, DownloadsComesFromUserDirsElseHome) {
    struct Row {
        const char* what;
        std::optional<std::string> home_user_dirs;   // ~/.config/user-dirs.dirs
        std::optional<std::string> config_user_dirs; // $XDG_CONFIG_HOME/user-dirs.dirs
        std::string folder;                          // "~" stands for the home folder
    };
    const Row rows[] = {
        {"no user-dirs.dirs", std::nullopt, std::nullopt, "~/Downloads"},
        {"one in the home configuration",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n",
         std::nullopt, "~/Telechargements"},
        {"an absolute folder, in XDG_CONFIG_HOME", std::nullopt,
         "XDG_DOWNLOAD_DIR=\"/srv/exports\"\n", "/srv/exports"},
        {"XDG_CONFIG_HOME's file, not the home one", "XDG_DOWNLOAD_DIR=\"$HOME/Home\"\n",
         "XDG_DOWNLOAD_DIR=\"$HOME/Config\"\n", "~/Config"},
        {"a relative folder", std::nullopt, "XDG_DOWNLOAD_DIR=\"relative\"\n", "~/Downloads"},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt, "~/Downloads"},
    };
    for (const Row& row : rows) {
        // A new folder per row, so a user-dirs.dirs written for one row cannot answer for the
        // next.
        testing::TestDir dir;
        const auto home = dir.path() / "home";
        std::map<std::string, std::string> variables{{"HOME", home.string()}};
        if (row.home_user_dirs)
            testing::write_file(home / ".config" / "user-dirs.dirs", *row.home_user_dirs);
        // XDG_CONFIG_HOME is set only together with its file. In the other rows the lookup has to
        // fall back to ~/.config, and in the row with both files the one here must win.
        if (row.config_user_dirs) {
            testing::write_file(dir.path() / "conf" / "user-dirs.dirs", *row.config_user_dirs);
            variables["XDG_CONFIG_HOME"] = (dir.path() / "conf").string();
        }
        // rfind with position 0 is a "starts with" test, and substr(2) drops the "~/": "~/Config"
        // becomes Config under the temporary home, while "/srv/exports" is taken as it is.
        const std::filesystem::path wanted = row.folder.rfind("~/", 0) == 0
                                                 ? home / row.folder.substr(2)
                                                 : std::filesystem::path(row.folder);
        auto folder = paths_with(variables).downloads_dir();
        // Rows without a home file never create the home folder here, so a path is expected even
        // when that folder did not exist beforehand.
        ASSERT_TRUE(folder) << row.what;
        EXPECT_EQ(*folder, wanted) << row.what;
    }
}

} // namespace
} // namespace corvanta
