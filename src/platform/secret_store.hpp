#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// A credential store call that failed, as far as the store's backend can tell. The caller
// words the answer.
struct SecretStoreFailure {
    enum class Kind {
        // The store cannot be reached at all: no session or logon with a store, no service
        // running, a locked keyring.
        NoAccess,
        // The store was reached and failed.
        Failed,
        // A stored value is not text (another program may have written anything there).
        NotUtf8,
        // The value is longer than the store takes.
        TooLong,
    };

    static SecretStoreFailure no_access(std::string system_text) {
        return {Kind::NoAccess, std::move(system_text), 0};
    }
    static SecretStoreFailure failed(std::string system_text) {
        return {Kind::Failed, std::move(system_text), 0};
    }
    static SecretStoreFailure not_utf8() { return {Kind::NotUtf8, {}, 0}; }
    static SecretStoreFailure too_long(std::size_t limit_utf16_bytes) {
        return {Kind::TooLong, {}, limit_utf16_bytes};
    }

    bool operator==(const SecretStoreFailure&) const = default;

    Kind kind;
    // The system's own text for the failure (NoAccess and Failed).
    std::string system_text;
    // The store's limit on a value, in bytes of UTF-16 (TooLong).
    std::size_t limit_utf16_bytes;
};

// The system's credential store, reached with keys and values that were already checked. A
// value reads back exactly as it was set, U+0000 included. A value handed back is a
// secret_copy (core/wipe.hpp), the caller's to wipe.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>, SecretStoreFailure> get(const std::string& key) = 0;
    virtual Result<void, SecretStoreFailure> set(const std::string& key,
                                                 std::string_view value) = 0;
    // Clearing a key that holds nothing succeeds.
    virtual Result<void, SecretStoreFailure> clear(const std::string& key) = 0;
};

} // namespace corvanta
