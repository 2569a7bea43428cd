/*
 * Checks what start-up's grants let through: a request, given as a window label and an origin,
 * either reaches a command or does not. Most tests build the embedded context, add the capability
 * made for the app's URL, and ask its authority. The expected answers come from a table written by
 * hand, which is held against the host's own command list in both directions. The later tests
 * build an authority from single permissions to show how denials combine with grants, and try the
 * naming and pattern helpers alone.
 */
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "config/remote_capability.hpp"
#include "core/url.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

constexpr std::string_view kAppOrigin = "https://pos.example.test";

// The embedded context with the capability start-up adds for an app at kAppOrigin.
EmbeddedContext started_context() {
    auto context = materialize_embedded_context();
    EXPECT_TRUE(context) << context.error();
    // The URL given here carries a path, while the tests ask with the bare origin: the grant has
    // to cover the whole origin and not just the start page.
    auto app_url = Url::parse(std::string(kAppOrigin) + "/home/pos-start");
    EXPECT_TRUE(app_url) << app_url.error();
    EXPECT_TRUE(
        context->authority.add_capability(remote_capability(*app_url, host_command_names())));
    // `*context` is part of a local result and would be copied by a plain return, so it is moved
    // out. Each caller gets a context of its own and may add capabilities to it without touching
    // another test.
    return std::move(*context);
}

// Every command of the host, and whether the web application's origin reaches it. Written out
// here, not taken from the host's tables: a command the till needs that start-up does not
// grant fails, and so does one granted that is meant to be kept from the page. A new command
// fails until it is entered here, granted or deliberately not.
struct Reach {
    std::string_view command;
    // The answer expected in the window "main", for the app's origin and for the host's own pages
    // alike. A command kept from the page is entered with false, which still satisfies the check
    // that every command is listed.
    bool app_origin;
};
constexpr Reach kHostCommands[] = {
    {"app_info", true},
    {"shell_ready", true},
    {"set_window_theme", true},
    {"counter_next", true},
    {"counter_peek", true},
    {"counter_raise_floor", true},
    {"terminal_secret_get", true},
    {"terminal_secret_set", true},
    {"terminal_secret_clear", true},
    {"save_text_file", true},
    {"print_raw", true},
    {"print_raw_v2", true},
    {"print_status_probe", true},
    {"list_system_printers", true},
    {"print_system", true},
};

// Null means the command has no entry. The pointer refers into the constant table, so it stays
// valid for the whole run.
const Reach* find_reach(std::string_view command) {
    auto it = std::find_if(std::begin(kHostCommands), std::end(kHostCommands),
                           [&](const Reach& reach) { return reach.command == command; });
    return it == std::end(kHostCommands) ? nullptr : &*it;
}

TEST(PermissionAuthority, StartUpsCapabilityCoversTheAppsOriginInTheMainWindow) {
    struct Row {
        std::string_view app_url;
        std::string_view pattern;
    };
    for (const Row& row :
         {Row{"https://pos.example.test/home/pos-start", "https://pos.example.test/*"},
          Row{"http://127.0.0.1:47811", "http://127.0.0.1:47811/*"}}) {
        auto url = Url::parse(row.app_url);
        ASSERT_TRUE(url) << row.app_url;
        const Capability capability = remote_capability(*url, host_command_names());
        EXPECT_EQ(capability.identifier, "remote-corvanta");
        EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
        // The local flag is what opens the same commands to the host's own pages, since the
        // patterns name just the app's origin.
        EXPECT_TRUE(capability.local);
        EXPECT_EQ(capability.remote_patterns, std::vector<std::string>{std::string(row.pattern)});
    }
}

TEST(PermissionAuthority, EveryHostCommandIsGrantedOrDeliberatelyWithheld) {
    const auto commands = host_command_names();
    for (std::string_view command : commands)
        EXPECT_NE(find_reach(command), nullptr) << command << " is not in the table";
    // The other direction: an entry left behind after its command was removed or renamed fails
    // here, where the loop above would not notice it.
    for (const Reach& reach : kHostCommands) {
        EXPECT_NE(std::find(commands.begin(), commands.end(), reach.command), commands.end())
            << reach.command << " is no command of the host";
    }
}

// The configuration's permission manifest, which defines a permission per command, and the
// permission list start-up grants both follow the command table, in its order.
TEST(PermissionAuthority, TheManifestAndTheGrantedPermissionsFollowTheCommandTable) {
    const auto context = materialize_embedded_context();
    ASSERT_TRUE(context) << context.error();
    const auto commands = host_command_names();
    EXPECT_EQ(context->manifest_commands,
              std::vector<std::string>(commands.begin(), commands.end()));

    auto url = Url::parse(kAppOrigin);
    ASSERT_TRUE(url);
    std::vector<std::string> expected;
    // The names are spelled out without allow_permission_for, so a fault in that helper could not
    // hide in the expectation: "print_raw_v2" becomes "allow-print-raw-v2". Comparing whole
    // vectors also checks order and length.
    for (std::string_view command : commands) {
        std::string permission = "allow-" + std::string(command);
        std::replace(permission.begin(), permission.end(), '_', '-');
        expected.push_back(permission);
    }
    EXPECT_EQ(remote_capability(*url, commands).permissions, expected);
}

TEST(PermissionAuthority, AppOriginReachesExactlyTheHostCommands) {
    auto context = started_context();
    const auto& authority = context.authority;
    for (const Reach& reach : kHostCommands) {
        EXPECT_EQ(authority.allows({"main", kAppOrigin}, reach.command), reach.app_origin)
            << reach.command;
        // The host's own pages reach the same commands.
        EXPECT_EQ(authority.allows({"main", kLocalOrigin}, reach.command), reach.app_origin)
            << reach.command;
        // Window and origin must both fit: a foreign origin in the right window and the right
        // origin in a foreign window are each refused, even for a granted command.
        EXPECT_FALSE(authority.allows({"main", "https://other.example.test"}, reach.command));
        EXPECT_FALSE(authority.allows({"other", kAppOrigin}, reach.command));
    }
    // The shell's own commands are the difference between the two origins: the host's pages reach
    // them, the app's origin must not.
    for (const char* command : {kShellAppVersion, kShellAppName, kShellWindowTitle}) {
        EXPECT_FALSE(authority.allows({"main", kAppOrigin}, command)) << command;
        EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, command)) << command;
    }
    struct Row {
        std::string_view origin;
        std::string_view command;
    };
    // Near misses. Command names must match exactly, in case and separator, and a permission's
    // name is no command. An origin must match in scheme, host and port: a longer host that merely
    // begins with the app's, another port, or http for https is refused, as is "null", which
    // browsers send for an opaque origin.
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

// The host's own content counts as such at the address the shell's webview serves it from,
// and only there.
TEST(PermissionAuthority, TheHostsOwnContentIsKnownInTheWebviewsAddressForm) {
    struct Row {
        SchemeForm form;
        std::string_view own, other;
    };
    // Each form is tried with the other's address as the counterexample, so a context that
    // accepted both spellings would fail.
    for (const Row& row :
         {Row{SchemeForm::OwnName, "corvanta://localhost", "http://corvanta.localhost"},
          Row{SchemeForm::HttpLocalhost, "http://corvanta.localhost", "corvanta://localhost"}}) {
        const auto context = materialize_embedded_context(row.form);
        ASSERT_TRUE(context) << context.error();
        EXPECT_EQ(context->authority.local_origin(), row.own);
        for (const char* command : {kShellAppVersion, kShellWindowTitle}) {
            EXPECT_TRUE(context->authority.allows({"main", row.own}, command)) << row.own;
            EXPECT_FALSE(context->authority.allows({"main", row.other}, command)) << row.other;
            EXPECT_FALSE(
                context->authority.allows({"main", "http://corvanta-offline.localhost"}, command));
        }
    }
}

TEST(PermissionAuthority, AMatchingDenyWins) {
    Authority authority(kLocalOrigin);
    // Permissions are registered before the capabilities that name them, because add_capability
    // refuses a name it does not know. The first list holds the commands a permission allows, the
    // second those it denies.
    authority.add_permission({"allow-app-info", {"app_info"}, {}});
    authority.add_permission({"deny-app-info", {}, {"app_info"}});
    ASSERT_TRUE(authority.add_capability({"grant", "", {"main"}, true, {}, {"allow-app-info"}}));
    EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, "app_info"));
    // A denial only counts where its capability applies.
    ASSERT_TRUE(
        authority.add_capability({"deny-elsewhere", "", {"other"}, true, {}, {"deny-app-info"}}));
    EXPECT_TRUE(authority.allows({"main", kLocalOrigin}, "app_info"));
    // The grant for "main" is still in place, so the refusal below comes from the denial
    // overriding it and not from a missing grant. The denial was added last and still wins.
    ASSERT_TRUE(authority.add_capability({"deny-here", "", {"main"}, true, {}, {"deny-app-info"}}));
    EXPECT_FALSE(authority.allows({"main", kLocalOrigin}, "app_info"));
}

TEST(PermissionAuthority, RefusesDuplicateCapabilitiesAndUnknownPermissions) {
    auto context = started_context();
    // started_context has already added this identifier. The permission list is empty, so the name
    // clash is the one thing left to refuse.
    auto duplicate =
        context.authority.add_capability({"remote-corvanta", "", {"main"}, false, {}, {}});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "capability with identifier `remote-corvanta` already exists");
    // Here the identifier is new and the permission is what cannot be found.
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
    // Refused are the empty text, capitals, a hyphen at either end, spaces and underscores. The
    // last is why command names have their underscores turned into hyphens.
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
