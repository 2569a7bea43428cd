/*
 * Compares the context built into the program with literal values, then checks that broken input
 * is refused. Two tests materialise the embedded context anew and read identity, window, policy
 * and permissions from it, while the last passes its own text to materialize_context. They share
 * no state, so a changed title, size or policy shows up as a mismatch here.
 */
#include "build_settings.hpp"
#include "config/context.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(EmbeddedContext, HoldsTheIdentityAndTheOneMainWindow) {
    auto context = materialize_embedded_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identity.product_name, "Corvanta");
    EXPECT_EQ(context->identity.version, "26.11.8");
    EXPECT_EQ(context->identity.identifier, "ai.corvanta.client");
    // Read alone, before the context (the log folder at start): the same identifier.
    auto identifier = embedded_identifier();
    ASSERT_TRUE(identifier) << identifier.error();
    EXPECT_EQ(*identifier, context->identity.identifier);
    EXPECT_EQ(context->identity.description, "Corvanta native application host");
    EXPECT_EQ(context->identity.package_name, "corvanta-native");

    ASSERT_EQ(context->windows.size(), 1u);
    const WindowConfig* main = context->find_window("main");
    ASSERT_NE(main, nullptr);
    // Labels are matched with their case, so "Main" gives null instead of the window labelled
    // "main".
    EXPECT_EQ(context->find_window("Main"), nullptr);
    EXPECT_EQ(main->title, "Corvanta");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1180);
    EXPECT_EQ(main->height, 760);
    EXPECT_EQ(main->min_width, 760);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_FALSE(main->create);
    EXPECT_EQ(main->background, (Rgba{10, 10, 12, 255}));
    EXPECT_FALSE(main->background_throttling);
}

TEST(EmbeddedContext, HoldsThePolicyComponentsAndPermissions) {
    auto context = materialize_embedded_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->csp,
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' "
              "asset: http://asset.localhost; style-src 'self'");
    EXPECT_EQ(context->csp.size(), 128u);
    EXPECT_EQ(context->plugins["deep-link"]["desktop"]["schemes"],
              Json::parse(R"(["ai.corvanta.client"])"));
    EXPECT_EQ(context->plugins["deep-link"]["mobile"][0]["host"], "auth");
    EXPECT_EQ(context->plugins["updater"]["pubkey"], build::kUpdaterPublicKey);
    // The comparison above would also hold if both sides were empty or cut short; the length rules
    // that out.
    EXPECT_EQ(std::string(build::kUpdaterPublicKey).size(), 152u);
    EXPECT_EQ(context->plugins["updater"]["windows"]["installMode"], "passive");
    EXPECT_EQ(context->manifest_commands.size(), 15u);

    // The configured capability opens nothing of the host's to anyone, and only the shell's
    // own commands to local content.
    ASSERT_EQ(context->authority.capabilities().size(), 1u);
    // The count of 15 checked above shows that this loop has commands to refuse; over an empty
    // list it would pass without testing anything.
    for (const auto& command : context->manifest_commands)
        EXPECT_FALSE(context->authority.allows({"main", kLocalOrigin}, command)) << command;
    EXPECT_TRUE(context->authority.allows({"main", kLocalOrigin}, kShellWindowTitle));
}

TEST(EmbeddedContext, BrokenDocumentsFailWithADescription) {
    // In turn: no text at all, an array where an object is needed, well-formed JSON whose identity
    // has no members, and a document cut off before a value.
    for (std::string_view text : {"", "[]", R"({"identity":{}})", "{\"identity\": "}) {
        auto context = materialize_context(text, {});
        EXPECT_FALSE(context) << text;
    }
}

} // namespace
} // namespace corvanta
