#include "commands/signatures.hpp"
#include "config/context.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

constexpr std::string_view kAppOrigin = "https://pos.example.test";

// The embedded context with the run-time capability start-up adds for the app origin.
EmbeddedContext context_with_remote_capability() {
    auto context = materialize_embedded_context();
    EXPECT_TRUE(context) << context.error();
    Capability remote;
    remote.identifier = "remote-corvanta";
    remote.windows = {"main"};
    remote.local = true;
    remote.remote_patterns = {std::string(kAppOrigin) + "/*"};
    for (const auto& signature : signatures::kAll)
        remote.permissions.push_back(allow_permission_for(signature.command));
    EXPECT_TRUE(context->authority.add_capability(remote));
    return std::move(*context);
}

TEST(PermissionAuthority, AppOriginReachesExactlyTheHostCommands) {
    auto context = context_with_remote_capability();
    const auto& authority = context.authority;
    for (const auto& signature : signatures::kAll) {
        EXPECT_TRUE(authority.allows({"main", kAppOrigin}, signature.command)) << signature.command;
        EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, signature.command))
            << signature.command;
        EXPECT_FALSE(authority.allows({"main", "https://other.example.test"}, signature.command));
        EXPECT_FALSE(authority.allows({"other", kAppOrigin}, signature.command));
    }
    for (const char* command : {kShellAppVersion, kShellAppName, kShellWindowTitle}) {
        EXPECT_FALSE(authority.allows({"main", kAppOrigin}, command)) << command;
        EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, command)) << command;
    }
    struct Row {
        std::string_view origin;
        std::string_view command;
    };
    for (const Row& row : {Row{kAppOrigin, "Counter_next"}, Row{kAppOrigin, "counter-next"},
                           Row{kAppOrigin, "allow-counter-next"}, Row{kAppOrigin, ""},
                           Row{"https://pos.example.test.evil.test", "app_info"},
                           Row{"https://pos.example.test:8443", "app_info"},
                           Row{"http://pos.example.test", "app_info"}, Row{"null", "app_info"},
                           Row{"corvanta-offline://localhost", "app_info"},
                           Row{"corvanta://localhost.evil", "app_info"}}) {
        EXPECT_FALSE(authority.allows({"main", row.origin}, row.command))
            << row.origin << " " << row.command;
    }
}

TEST(PermissionAuthority, AMatchingDenyWins) {
    Authority authority(kLocalOrigin);
    authority.add_permission({"allow-app-info", {"app_info"}, {}});
    authority.add_permission({"deny-app-info", {}, {"app_info"}});
    ASSERT_TRUE(authority.add_capability({"grant", "", {"main"}, true, {}, {"allow-app-info"}}));
    EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, "app_info"));
    // A denial only counts where its capability applies.
    ASSERT_TRUE(
        authority.add_capability({"deny-elsewhere", "", {"other"}, true, {}, {"deny-app-info"}}));
    EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, "app_info"));
    ASSERT_TRUE(authority.add_capability({"deny-here", "", {"main"}, true, {}, {"deny-app-info"}}));
    EXPECT_FALSE(authority.allows({"main", kLocalOrigin}, "app_info"));
}

TEST(PermissionAuthority, RefusesDuplicateCapabilitiesAndUnknownPermissions) {
    auto context = context_with_remote_capability();
    auto duplicate =
        context.authority.add_capability({"remote-corvanta", "", {"main"}, false, {}, {}});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "capability with identifier `remote-corvanta` already exists");
    auto unknown =
        context.authority.add_capability({"x", "", {"main"}, false, {}, {"allow-launch-missiles"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "permission `allow-launch-missiles` not found");
}

TEST(PermissionAuthority, PermissionNamesFollowTheCommandNames) {
    EXPECT_EQ(allow_permission_for("print_raw_v2"), "allow-print-raw-v2");
    EXPECT_EQ(deny_permission_for("counter_raise_floor"), "deny-counter-raise-floor");
    for (std::string_view id : {"allow-app-info", "shell:app:default", "a1"})
        EXPECT_TRUE(is_valid_permission_identifier(id)) << id;
    for (std::string_view id : {"", "Allow-app", "-x", "x-", "a b", "allow_app"})
        EXPECT_FALSE(is_valid_permission_identifier(id)) << id;
}

TEST(PermissionAuthority, UrlPatternsMatchWholeUrls) {
    EXPECT_TRUE(matches_url_pattern("https://a.test/*", "https://a.test/"));
    EXPECT_TRUE(matches_url_pattern("https://a.test/*", "https://a.test/x/y?z"));
    EXPECT_FALSE(matches_url_pattern("https://a.test/*", "https://a.test.b/"));
    EXPECT_FALSE(matches_url_pattern("https://a.test/*", "https://a.test"));
    EXPECT_TRUE(matches_url_pattern("*://a.test/*", "http://a.test/"));
    EXPECT_FALSE(matches_url_pattern("https://a.test/", "https://a.test/x"));
}

} // namespace
} // namespace corvanta
