/*
 * Checks keys and values for the terminal's secrets and passes accepted ones to the store it is
 * given. Each command validates before it touches the store, so a refused key or value never
 * reaches it. Failures from the store are turned into the commands' own error type on the way
 * back, and the size limit enforced here borrows the same conversion to give the same message.
 */
#include "secrets/terminal_secrets.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace corvanta {

SecretError secret_store_error(const SecretStoreFailure& store_failure) {
    using Kind = SecretStoreFailure::Kind;
    switch (store_failure.kind) {
    case Kind::NoAccess:
        return SecretError::storage_unavailable("Couldn't access platform secure storage: " +
                                                store_failure.system_text);
    case Kind::Failed:
        return SecretError::storage_unavailable("Platform secure storage failure: " +
                                                store_failure.system_text);
    case Kind::NotUtf8:
        return SecretError::storage_unavailable("Data is not UTF-8 encoded");
    case Kind::TooLong:
        // The one value a store limits is the secret itself, counted as the Windows store
        // counts it.
        return SecretError::storage_unavailable(
            "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
            std::to_string(store_failure.limit_utf16_bytes) + " chars");
    }
    // Every listed kind has returned by now; this answers a kind value outside the enumeration.
    return SecretError::storage_unavailable("Platform secure storage failure: " +
                                            store_failure.system_text);
}

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

Result<void, SecretError> validate_secret_key(std::string_view key) {
    if (!key.starts_with(kSecretKeyPrefix))
        return failure(SecretError::invalid_key());
    const std::string_view name = key.substr(kSecretKeyPrefix.size());
    // The empty test must come first, since front() needs at least one character. Counting bytes
    // is enough for the limit because every accepted character is a single byte. After the prefix,
    // "pos-1" passes and "-pos" does not.
    if (name.empty() || name.size() > kMaxSecretNameChars || !is_name_start(name.front()) ||
        !std::all_of(name.begin(), name.end(), is_name_char))
        return failure(SecretError::invalid_key());
    return {};
}

Result<void, SecretError> validate_secret_value(std::string_view value) {
    // Counted in Unicode scalars, not bytes: "é" is one character though it takes two bytes.
    const std::size_t chars = utf8_length(value).scalars;
    if (chars == 0 || chars > kMaxSecretValueChars)
        return failure(SecretError::invalid_value());
    return {};
}

Result<std::optional<std::string>, SecretError> get_terminal_secret(SecretStore& store,
                                                                    const std::string& key) {
    TRY(validate_secret_key(key));
    return store.get(key).map_error(secret_store_error);
}

Result<void, SecretError> set_terminal_secret(SecretStore& store, const std::string& key,
                                              std::string_view value) {
    TRY(validate_secret_key(key));
    TRY(validate_secret_value(value));
    // A value within the character limit can still be too large here: 1024 ASCII letters take 2048
    // bytes and fit, while 1024 emoji of two units each take 4096 and are refused.
    const std::size_t utf16_bytes = 2 * utf8_length(value).utf16_units;
    // Refused here, on every system, as a store that enforces the limit refuses it.
    if (utf16_bytes > kMaxSecretUtf16Bytes)
        return failure(secret_store_error(SecretStoreFailure::too_long(kMaxSecretUtf16Bytes)));
    return store.set(key, value).map_error(secret_store_error);
}

Result<void, SecretError> clear_terminal_secret(SecretStore& store, const std::string& key) {
    TRY(validate_secret_key(key));
    return store.clear(key).map_error(secret_store_error);
}

} // namespace corvanta
