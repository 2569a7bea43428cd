#include "platform/linux/libsecret_store.hpp"

#include "core/text.hpp"
#include "core/wipe.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <gio/gio.h>

namespace corvanta {

namespace {

// The item label the keyring's own tools show.
constexpr const char* kItemLabel = "Corvanta terminal secret";

} // namespace

const SecretSchema* terminal_secret_schema() {
    static const SecretSchema schema = {"ai.corvanta.client.TerminalSecret",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

namespace {

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Failing to reach the service at all (no session bus, no keyring running, a locked keyring)
// is the counterpart of a logon without a credential store; anything else is a failure of
// the store itself.
bool is_access_failure(const GError* error) {
    if (error->domain == G_IO_ERROR)
        return true;
    if (error->domain == SECRET_ERROR)
        return error->code == SECRET_ERROR_IS_LOCKED;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_TIMEOUT:
            return true;
        default:
            return false;
        }
    }
    return false;
}

SecretStoreFailure storage_error(GErrorPtr error) {
    std::string text = error->message ? error->message : "unknown error";
    return is_access_failure(error.get()) ? SecretStoreFailure::no_access(std::move(text))
                                          : SecretStoreFailure::failed(std::move(text));
}

// The service answers a lookup or a clear on a locked collection as if it held nothing. So
// when nothing comes back, ask whether the collection we store into is locked: then the
// answer is that the store cannot be read, never that the secret is absent.
Result<void, SecretStoreFailure> require_unlocked_default_collection() {
    GError* raw = nullptr;
    auto service = GObjectPtr<SecretService>::adopt(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    if (!service)
        return failure(storage_error(GErrorPtr(raw)));
    auto collection = GObjectPtr<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw)
        return failure(storage_error(GErrorPtr(raw)));
    if (collection && secret_collection_get_locked(collection.get()))
        return failure(
            SecretStoreFailure::no_access("the keyring that holds terminal secrets is locked"));
    return {};
}

} // namespace

LibsecretStore::LibsecretStore(std::string service_name)
    : m_service_name(std::move(service_name)) {}

std::string LibsecretStore::target(const std::string& key) const {
    return key + "." + m_service_name;
}

Result<std::optional<std::string>, SecretStoreFailure> LibsecretStore::get(const std::string& key) {
    const std::string target_name = target(key);
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(terminal_secret_schema(), nullptr, &raw,
                                                            "target", target_name.c_str(), "user",
                                                            key.c_str(), nullptr));
    if (raw)
        return failure(storage_error(GErrorPtr(raw)));
    if (!value) {
        TRY(require_unlocked_default_collection());
        return std::optional<std::string>{};
    }
    // The store keeps bytes; another program may have put anything there.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // GLib's check refuses U+0000, which is a character of a value like any other.
    if (!is_utf8(std::string_view(bytes, length)))
        return failure(SecretStoreFailure::not_utf8());
    return std::optional<std::string>(secret_copy(std::string_view(bytes, length)));
}

Result<void, SecretStoreFailure> LibsecretStore::set(const std::string& key,
                                                     std::string_view value) {
    const std::string target_name = target(key);
    // Every byte of the value, U+0000 included, which a password given as a C string would cut
    // short. Typed as the text interface types a password, so an item reads the same to every
    // reader, older versions of the host and the keyring's own tools included. libsecret keeps
    // the copy in memory of its own that it wipes.
    const SecretValuePtr password(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        terminal_secret_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, password.get(), nullptr,
        &raw, "target", target_name.c_str(), "user", key.c_str(), nullptr);
    if (!stored || raw) {
        if (!raw)
            return failure(SecretStoreFailure::failed("the item was not stored"));
        return failure(storage_error(GErrorPtr(raw)));
    }
    return {};
}

Result<void, SecretStoreFailure> LibsecretStore::clear(const std::string& key) {
    const std::string target_name = target(key);
    GError* raw = nullptr;
    const gboolean cleared =
        secret_password_clear_sync(terminal_secret_schema(), nullptr, &raw, "target",
                                   target_name.c_str(), "user", key.c_str(), nullptr);
    if (raw)
        return failure(storage_error(GErrorPtr(raw)));
    if (!cleared)
        return require_unlocked_default_collection();
    return {};
}

} // namespace corvanta
