#pragma once

#include "platform/secret_store.hpp"
#include "secrets/secret_error.hpp"

namespace corvanta {

inline constexpr std::string_view kSecretKeyPrefix = "corvanta.terminal.";
inline constexpr std::size_t kMaxSecretNameChars = 80;
inline constexpr std::size_t kMaxSecretValueChars = 1024;
// The credential store's limit on a stored value, in bytes of UTF-16, on every platform, so
// that a value stored on one terminal can be stored on any other.
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// A store's failure as the commands answer it: the store is unavailable, in the store's words.
[[nodiscard]] SecretError secret_store_error(const SecretStoreFailure& store_failure);

[[nodiscard]] Result<void, SecretError> validate_secret_key(std::string_view key);
[[nodiscard]] Result<void, SecretError> validate_secret_value(std::string_view value);

// The commands' work, each on the calling (blocking) thread.
[[nodiscard]] Result<std::optional<std::string>, SecretError>
get_terminal_secret(SecretStore& store, const std::string& key);
[[nodiscard]] Result<void, SecretError>
set_terminal_secret(SecretStore& store, const std::string& key, std::string_view value);
[[nodiscard]] Result<void, SecretError> clear_terminal_secret(SecretStore& store,
                                                              const std::string& key);

} // namespace corvanta
