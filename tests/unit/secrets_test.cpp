/*
 * Checks the rules for a terminal's secrets, from key and value validation up to the answer text
 * and the wiping of buffers. The set, get and clear tests run against a fake store whose call
 * counter and scripted failure show how far a request got. Bad input has to end before the store
 * is touched, and a store failure comes back under one code with its cause in the message. The
 * remaining tests compare counted lengths with decoded ones, compare the secret's own JSON writer
 * with the general one, and read raw buffers after a wipe.
 */
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/wipe.hpp"
#include "error_printers.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "secrets/terminal_secrets.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Repeats whole units, so for a multi-byte character `times` counts characters: repeat("€", 1024)
// is 3,072 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// The name after the prefix has 1 to 80 characters and starts with a lowercase letter or a digit;
// dot, underscore and hyphen may come later. The prefix is matched with its case and from the
// first character of the key, so an "x" in front of it fails. "ï" shows that letters beyond a to z
// are refused.
TEST(SecretKey, Rule) {
    const std::string prefix = "corvanta.terminal.";
    const std::pair<std::string, bool> cases[] = {
        {prefix + "printer-pin", true},
        {prefix + "a", true},
        {prefix + "0day_token.v2", true},
        {prefix + repeat("a", 80), true},
        {prefix + repeat("a", 81), false},
        {prefix, false},
        {"corvanta.terminal", false},
        {"Corvanta.terminal.pin", false},
        {"CORVANTA.TERMINAL.PIN", false},
        {prefix + "Pin", false},
        {prefix + "pin code", false},
        {prefix + "pin/code", false},
        {prefix + "pin:code", false},
        {prefix + ".pin", false},
        {prefix + "_pin", false},
        {prefix + "-pin", false},
        {prefix + "pïn", false},
        {"x" + prefix + "pin", false},
        {"", false},
    };
    for (const auto& [key, valid] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(static_cast<bool>(validate_secret_key(key)), valid);
    }
}

TEST(SecretValue, CountsCharactersNotBytes) {
    EXPECT_TRUE(validate_secret_value("x"));
    EXPECT_TRUE(validate_secret_value(repeat("a", 1024)));
    EXPECT_TRUE(validate_secret_value(repeat("€", 1024)));
    // Each of these is four bytes of UTF-8 and two UTF-16 units, so the text has 4,096 bytes and
    // 2,048 units; counting either would reject it.
    EXPECT_TRUE(validate_secret_value(repeat("😀", 1024)));
    EXPECT_FALSE(validate_secret_value(""));
    EXPECT_FALSE(validate_secret_value(repeat("a", 1025)));
    EXPECT_FALSE(validate_secret_value(repeat("€", 1025)));
}

// The checks run in a fixed order: key, value, size in UTF-16, then the store.
TEST(TerminalSecrets, RulesComeBeforeTheStore) {
    FakeSecretStore store;
    const std::string key = "corvanta.terminal.pin";
    EXPECT_EQ(set_terminal_secret(store, "corvanta.terminal.", "").error(),
              SecretError::invalid_key())
        << "an invalid key wins over an invalid value";
    EXPECT_EQ(set_terminal_secret(store, key, "").error(), SecretError::invalid_value());
    EXPECT_EQ(set_terminal_secret(store, key, repeat("a", 1025)).error(),
              SecretError::invalid_value());
    EXPECT_EQ(get_terminal_secret(store, "corvanta.terminal.PIN").error(),
              SecretError::invalid_key());
    EXPECT_EQ(clear_terminal_secret(store, "pin").error(), SecretError::invalid_key());
    // 1,024 characters outside the Basic Multilingual Plane pass the value rule but need 4,096
    // bytes of UTF-16: the same answer as a store that enforces 2,560 bytes.
    auto astral = set_terminal_secret(store, key, repeat("😀", 1024));
    EXPECT_EQ(astral.error(), SecretError::storage_unavailable(
                                  "Attribute 'password encoded as UTF-16' is longer than "
                                  "platform limit of 2560 chars"));
    EXPECT_EQ(astral.error().code(), "secure_storage_unavailable");
    EXPECT_EQ(astral.error().message(),
              "secure storage is unavailable on this device: Attribute 'password encoded as "
              "UTF-16' is longer than platform limit of 2560 chars");
    // None of the refused calls above may reach the store, so this line has to stay ahead of the
    // first accepted set.
    EXPECT_EQ(store.calls, 0);
    // 1,280 code units fit exactly.
    EXPECT_TRUE(set_terminal_secret(store, key, repeat("😀", 256) + repeat("a", 768)));
}

// A missing secret is not an error: get succeeds with an empty optional, and clear succeeds as
// well. The star unwraps the result, so the comparison is with the optional inside it.
TEST(TerminalSecrets, SetGetReplaceClear) {
    FakeSecretStore store;
    const std::string key = "corvanta.terminal.pin";
    EXPECT_EQ(*get_terminal_secret(store, key), std::nullopt);
    EXPECT_TRUE(clear_terminal_secret(store, key));
    ASSERT_TRUE(set_terminal_secret(store, key, "1234 · Ünïcode ✓"));
    EXPECT_EQ(*get_terminal_secret(store, key), "1234 · Ünïcode ✓");
    ASSERT_TRUE(set_terminal_secret(store, key, "second"));
    EXPECT_EQ(*get_terminal_secret(store, key), "second");
    EXPECT_TRUE(clear_terminal_secret(store, key));
    EXPECT_EQ(*get_terminal_secret(store, key), std::nullopt);
    // With a failing store the result holds an error instead of an empty optional, which keeps "no
    // secret stored" apart from "could not look".
    store.fail_with = SecretStoreFailure::no_access("no keyring");
    EXPECT_EQ(get_terminal_secret(store, key).error().message(),
              "secure storage is unavailable on this device: Couldn't access platform secure "
              "storage: no keyring");
}

// What the store's backend knows of a failure, worded the same on every system and whichever
// call met it.
TEST(TerminalSecrets, StoreFailuresAnswerThatStorageIsUnavailable) {
    const std::pair<SecretStoreFailure, std::string> cases[] = {
        {SecretStoreFailure::no_access("Windows ERROR_NO_SUCH_LOGON_SESSION"),
         "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {SecretStoreFailure::failed("Windows ERROR_BAD_USERNAME"),
         "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {SecretStoreFailure::not_utf8(), "Data is not UTF-8 encoded"},
        {SecretStoreFailure::too_long(2560),
         "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
    };
    const std::string key = "corvanta.terminal.pin";
    for (const auto& [store_failure, detail] : cases) {
        SCOPED_TRACE(detail);
        FakeSecretStore store;
        // The failure stays in force for all the calls below, so get, set and clear meet the same
        // cause.
        store.fail_with = store_failure;
        const auto expected = SecretError::storage_unavailable(detail);
        EXPECT_EQ(get_terminal_secret(store, key).error(), expected);
        EXPECT_EQ(set_terminal_secret(store, key, "1234").error(), expected);
        EXPECT_EQ(clear_terminal_secret(store, key).error(), expected);
        const auto answered = get_terminal_secret(store, key).error();
        EXPECT_EQ(answered.code(), "secure_storage_unavailable");
        EXPECT_EQ(answered.message(), "secure storage is unavailable on this device: " + detail);
    }
}

// utf8_length has to give the figures a full decoding gives, for malformed input too.
// "\xf0\x9f\x98\x80x" is 2 characters but 3 UTF-16 units. The last four texts are bytes that never
// occur in UTF-8, a cut-off sequence, an encoded surrogate and a value above U+10FFFF.
TEST(SecretValue, LengthsAreCountedAsTheCharactersRead) {
    using namespace std::string_literals;
    // The s suffix keeps the length of "\0", which as a plain literal would turn into an empty
    // string.
    for (const std::string& text :
         {""s, "a"s, "\0"s, "K\xc3\xa4se \xe2\x82\xac"s, "\xf0\x9f\x98\x80x"s, "\xff\xfe"s,
          "\xe2\x82"s, "\xed\xa0\x80"s, "\xf4\x90\x80\x80"s}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::u32string scalars = utf8_scalars(text);
        EXPECT_EQ(utf8_length(text).scalars, scalars.size());
        EXPECT_EQ(utf8_length(text).utf16_units, utf16_length(scalars));
    }
}

// A get's answer: the text json_string writes, in a buffer that moves without leaving a copy.
TEST(SecretAnswer, IsWrittenAsEveryOtherString) {
    using namespace std::string_literals;
    std::vector<std::string> cases = {"1234"s,
                                      "x"s,
                                      ""s,
                                      "\"quoted\" and \\ back"s,
                                      "tab\tline\nreturn\rback\bfeed\f"s,
                                      "\x7f del, / slash"s,
                                      "K\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"s,
                                      "\0nul\0"s};
    std::string controls;
    // Puts the 32 control characters, NUL included, into one text, so that those without a short
    // escape are compared too.
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    cases.push_back(controls);
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::string answer = secret_json_string(text);
        EXPECT_EQ(answer, json_string(text));
        // Common libraries keep a short string inside the std::string object, where a move copies
        // the characters and may leave them behind. Even the answer for the empty text, just two
        // quotes, therefore needs more capacity than an empty string has.
        EXPECT_GT(answer.capacity(), std::string().capacity()) << "held in an allocated buffer";
    }
    // Bytes that are not text (no store hands them back) are replaced as the writer does.
    EXPECT_EQ(secret_json_string("a\xff"), json_string("a\xff"));
}

TEST(Wipe, ZeroesTheWholeBufferOfAString) {
    std::string text(100, 'x');
    // The shorter text reuses the buffer, so most of the x's still lie behind its end; clearing
    // just size() characters would leave them there.
    text = "short";
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    // An assertion, because the next line reads through the old pointer, which would dangle if the
    // string had given up its buffer.
    ASSERT_EQ(text.data(), buffer) << "the buffer stays the string's";
    EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'))
        << "also where the longer text was";
}

TEST(Wipe, ZeroesEveryStringValueOfADocument) {
    auto document =
        parse_json(R"({"key":"corvanta.terminal.pin","value":"1234","nested":[{"deep":")" +
                   std::string(200, 's') + R"("},7,true,null]})");
    ASSERT_TRUE(document);
    // Addresses and capacities are noted before the wipe and through references, since a copied
    // string would have a buffer of its own. The values differ in length on purpose: 4 characters
    // may sit inside the string object, 200 need an allocation.
    std::vector<std::pair<const char*, std::size_t>> buffers;
    for (const Json* text :
         {&(*document)["key"], &(*document)["value"], &(*document)["nested"][0]["deep"]}) {
        const auto& string = text->get_ref<const std::string&>();
        buffers.emplace_back(string.data(), string.capacity());
    }
    wipe_string_values(*document);
    for (const auto& [buffer, capacity] : buffers)
        EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'));
    // Member names, the number, true and null survive; just the string values are emptied. Members
    // are written in alphabetical order, unlike in the parsed text.
    EXPECT_EQ(write_json(*document), R"({"key":"","nested":[{"deep":""},7,true,null],"value":""})");
}

// The limits named in these texts are the ones the rule tests above probe: 80 characters for a
// name, 1 to 1,024 for a value.
TEST(SecretErrors, Texts) {
    EXPECT_EQ(SecretError::invalid_key().code(), "invalid_key");
    EXPECT_EQ(SecretError::invalid_key().message(),
              "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ "
              "-; up to 80 characters)");
    EXPECT_EQ(SecretError::invalid_value().code(), "invalid_value");
    EXPECT_EQ(SecretError::invalid_value().message(), "secret value must be 1 to 1024 characters");
}

} // namespace
} // namespace corvanta
