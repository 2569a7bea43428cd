#include "platform/linux/xdg_paths.hpp"

#include <gtest/gtest.h>
#include <map>

namespace corvanta {
namespace {

XdgPaths paths_with(std::map<std::string, std::string> variables) {
    return XdgPaths("ai.corvanta.client",
                    [variables](const char* name) -> std::optional<std::string> {
                        auto it = variables.find(name);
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
    EXPECT_EQ(*xdg.app_log_dir(), "/data/ai.corvanta.client/logs");

    // Relative or empty XDG values are ignored, as the XDG rules say.
    auto home = paths_with(
        {{"HOME", "/home/till"}, {"XDG_DATA_HOME", "relative"}, {"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(*home.app_data_dir(), "/home/till/.local/share/ai.corvanta.client");
    EXPECT_EQ(*home.app_config_dir(), "/home/till/.config/ai.corvanta.client");
}

TEST(XdgPaths, NoHomeIsAnUnknownPath) {
    for (auto variables :
         {std::map<std::string, std::string>{}, {{"HOME", ""}}, {{"HOME", "rel"}}}) {
        auto paths = paths_with(variables);
        ASSERT_FALSE(paths.app_config_dir());
        EXPECT_EQ(paths.app_config_dir().error(), "unknown path");
        EXPECT_FALSE(paths.app_data_dir());
    }
}

} // namespace
} // namespace corvanta
