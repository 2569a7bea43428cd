#include "secrets/terminal_secrets.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace corvanta {

std::string_view SecretError::code() const {
    switch (m_kind) {
    case Kind::InvalidKey:
        return "invalid_key";
    case Kind::InvalidValue:
        return "invalid_value";
    case Kind::StorageUnavailable:
        return "secure_storage_unavailable";
    }
    return "secure_storage_unavailable";
}

std::string SecretError::message() const {
    switch (m_kind) {
    case Kind::InvalidKey:
        return "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . "
               "_ -; up to 80 characters)";
    case Kind::InvalidValue:
        return "secret value must be 1 to 1024 characters";
    case Kind::StorageUnavailable:
        break;
    }
    return "secure storage is unavailable on this device: " + m_detail;
}

namespace secret_detail {
std::string no_access(std::string_view system_text) {
    return "Couldn't access platform secure storage: " + std::string(system_text);
}
std::string failure(std::string_view system_text) {
    return "Platform secure storage failure: " + std::string(system_text);
}
std::string too_long(std::string_view field, std::size_t limit) {
    return "Attribute '" + std::string(field) + "' is longer than platform limit of " +
           std::to_string(limit) + " chars";
}
} // namespace secret_detail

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
    if (name.empty() || name.size() > kMaxSecretNameChars || !is_name_start(name.front()) ||
        !std::all_of(name.begin(), name.end(), is_name_char))
        return failure(SecretError::invalid_key());
    return {};
}

Result<void, SecretError> validate_secret_value(std::string_view value) {
    const std::size_t chars = utf8_length(value).scalars;
    if (chars == 0 || chars > kMaxSecretValueChars)
        return failure(SecretError::invalid_value());
    return {};
}

Result<std::optional<std::string>, SecretError> get_terminal_secret(SecretStore& store,
                                                                    const std::string& key) {
    if (auto valid = validate_secret_key(key); !valid)
        return failure(valid.error());
    return store.get(key);
}

Result<void, SecretError> set_terminal_secret(SecretStore& store, const std::string& key,
                                              std::string_view value) {
    if (auto valid = validate_secret_key(key); !valid)
        return failure(valid.error());
    if (auto valid = validate_secret_value(value); !valid)
        return failure(valid.error());
    const std::size_t utf16_bytes = 2 * utf8_length(value).utf16_units;
    if (utf16_bytes > kMaxSecretUtf16Bytes)
        return failure(SecretError::storage_unavailable(
            secret_detail::too_long("password encoded as UTF-16", kMaxSecretUtf16Bytes)));
    return store.set(key, value);
}

Result<void, SecretError> clear_terminal_secret(SecretStore& store, const std::string& key) {
    if (auto valid = validate_secret_key(key); !valid)
        return failure(valid.error());
    return store.clear(key);
}

} // namespace corvanta
