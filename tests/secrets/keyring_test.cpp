// Terminal secrets in a real Secret Service: gnome-keyring in a D-Bus session of the test's
// own (see in_keyring_session.sh).
#include "error_printers.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "secrets/terminal_secrets.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <memory>

namespace corvanta {
namespace {

// Drives the get, set and clear functions for terminal secrets through a LibsecretStore into a
// live keyring, and in two tests goes round them with direct libsecret calls to plant or read the
// same items. Such items match only if their attributes do: "user" is the key and "target" is the
// key, a dot and the service name. The items live in the keyring, not in the store objects, so
// they outlast a test. Nothing here unlocks the collection or restores the bus address again, so
// tests sharing one session and process need the locking test and then the bus test last.
constexpr const char* kService = "ai.corvanta.client";
const std::string kKey = "corvanta.terminal.printer-pin";

// Another program writing raw bytes under the same attributes.
void plant_bytes(const std::string& key, std::string_view bytes) {
    // The length is passed explicitly, so a zero byte among the bytes doesn't end the value.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    const std::string target = key + "." + kService;
    GError* error = nullptr;
    // ASSERT_TRUE returns from this helper only, which is why it must be void; the calling test
    // goes on after a failure.
    ASSERT_TRUE(secret_password_store_binary_sync(
        terminal_secret_schema(), SECRET_COLLECTION_DEFAULT, "planted", value, nullptr, &error,
        "target", target.c_str(), "user", key.c_str(), nullptr));
    secret_value_unref(value);
}

void lock_default_collection() {
    // The alias "default" names the collection that SECRET_COLLECTION_DEFAULT stores into. Only
    // standard output is dropped, so an error from gdbus still shows up.
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                          "--object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
              0);
}

TEST(Keyring, SetGetReplaceClear) {
    LibsecretStore store(kService);
    // The outer result says whether the keyring could be read, the inner optional whether a secret
    // exists; an absent key is a success holding nullopt.
    EXPECT_EQ(*get_terminal_secret(store, kKey), std::nullopt);
    EXPECT_TRUE(clear_terminal_secret(store, kKey)) << "clearing nothing succeeds";
    // Mixes UTF-8 sequences of one byte (P), two (ä), three (✓) and four (😀).
    const std::string value = "PIN 4711 · Käse ✓ 😀";
    ASSERT_TRUE(set_terminal_secret(store, kKey, value));
    EXPECT_EQ(*get_terminal_secret(store, kKey), value);
    ASSERT_TRUE(set_terminal_secret(store, kKey, "replaced"));
    EXPECT_EQ(*get_terminal_secret(store, kKey), "replaced");
    // Keys are separate secrets.
    ASSERT_TRUE(set_terminal_secret(store, "corvanta.terminal.other", "x"));
    EXPECT_TRUE(clear_terminal_secret(store, kKey));
    EXPECT_EQ(*get_terminal_secret(store, kKey), std::nullopt);
    EXPECT_TRUE(clear_terminal_secret(store, kKey)) << "and again";
    EXPECT_EQ(*get_terminal_secret(store, "corvanta.terminal.other"), "x");
    // Another service name is another terminal application's secret.
    LibsecretStore other(std::string(kService) + ".staging");
    EXPECT_EQ(*get_terminal_secret(other, "corvanta.terminal.other"), std::nullopt);
}

// The page sends U+0000 as "\u0000" in its JSON: it is a character of the value like any other.
TEST(Keyring, ValuesWithNulCharactersReadBackExactly) {
    using namespace std::string_literals;
    LibsecretStore store(kService);
    // The s suffix keeps the literal's full length: "ab\0cd"s has five characters, where a plain C
    // string would end after "ab". All values go to one key, so each must fully replace the one
    // before, down to the plain "ab" that follows values with zeros.
    for (const std::string& value :
         {"\0pin"s, "ab\0cd"s, "1234\0"s, "\0"s, "\0\0K\xc3\xa4se\0\0"s, "ab"s}) {
        SCOPED_TRACE(::testing::PrintToString(value));
        ASSERT_TRUE(set_terminal_secret(store, kKey, value));
        auto read = get_terminal_secret(store, kKey);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, value);
    }
}

struct SecretTextFree {
    // Text from a libsecret lookup has to go back through secret_password_free, which clears it
    // before freeing.
    void operator()(gchar* text) const { secret_password_free(text); }
};

// Items stay what earlier versions of the host wrote through the keyring's text interface:
// same schema and attributes, the value's UTF-8 bytes as text, readable both ways. (The
// keyring library's search, which would show the items' labels, leaks inside itself.)
TEST(Keyring, ItemsStayThoseOfTheTextInterface) {
    const std::string target = kKey + "." + kService;
    // Both libsecret calls below use this pointer. GLib wants it null on entry, which the first
    // assertion ensures for the second call.
    GError* raw = nullptr;
    ASSERT_TRUE(secret_password_store_sync(terminal_secret_schema(), SECRET_COLLECTION_DEFAULT,
                                           "Corvanta terminal secret",
                                           "PIN 4711 \xc2\xb7 K\xc3\xa4se", nullptr, &raw, "target",
                                           target.c_str(), "user", kKey.c_str(), nullptr))
        << (raw ? raw->message : "");
    LibsecretStore store(kService);
    auto read = get_terminal_secret(store, kKey);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "PIN 4711 \xc2\xb7 K\xc3\xa4se");

    ASSERT_TRUE(set_terminal_secret(store, kKey, "replaced \xe2\x9c\x93"));
    std::unique_ptr<gchar, SecretTextFree> text(
        secret_password_lookup_sync(terminal_secret_schema(), nullptr, &raw, "target",
                                    target.c_str(), "user", kKey.c_str(), nullptr));
    // A lookup returns null for an error as well as for no match, so the error is ruled out first.
    ASSERT_EQ(raw, nullptr) << raw->message;
    ASSERT_NE(text, nullptr) << "the text interface reads only values stored as text/plain";
    EXPECT_STREQ(text.get(), "replaced \xe2\x9c\x93");
}

TEST(Keyring, BytesThatAreNotTextAreAStorageFailure) {
    // The byte 0xff occurs nowhere in valid UTF-8. The explicit 4 keeps the "p" behind the zero
    // byte.
    plant_bytes(kKey, std::string("\xff\xfe\x00p", 4));
    LibsecretStore store(kService);
    EXPECT_EQ(get_terminal_secret(store, kKey).error(),
              SecretError::storage_unavailable("Data is not UTF-8 encoded"));
}

TEST(Keyring, LockedKeyringNeverReadsAsNoSecret) {
    LibsecretStore store(kService);
    // Stored before locking, so a secret does exist and an answer of nullopt would be false.
    ASSERT_TRUE(set_terminal_secret(store, kKey, "1234"));
    lock_default_collection();
    const auto locked = SecretError::storage_unavailable(
        "Couldn't access platform secure storage: the keyring that holds terminal secrets is "
        "locked");
    EXPECT_EQ(get_terminal_secret(store, kKey).error(), locked);
    EXPECT_EQ(clear_terminal_secret(store, kKey).error(), locked);
    // For a failed write only the code and the start of the detail are pinned, not the full text
    // as for get and clear.
    auto stored = set_terminal_secret(store, kKey, "5678");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code(), "secure_storage_unavailable");
    EXPECT_TRUE(stored.error().detail().starts_with("Couldn't access platform secure storage: "))
        << stored.error().detail();
}

TEST(Keyring, NoSessionBusIsNoAccess) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-bus", 1);
    LibsecretStore store(kService);
    // The list needs one element type, so map drops the value that get alone carries. All three
    // calls have run before the first check.
    for (auto result :
         {get_terminal_secret(store, kKey).map([](auto) {}), set_terminal_secret(store, kKey, "1"),
          clear_terminal_secret(store, kKey)}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(
            result.error().detail().starts_with("Couldn't access platform secure storage: "))
            << result.error().detail();
    }
}

} // namespace
} // namespace corvanta
