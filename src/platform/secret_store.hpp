#pragma once

#include "core/result.hpp"
#include "secrets/secret_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The system's credential store, reached with keys and values that were already checked. Its
// failures are SecretError::storage_unavailable with one of the secret_detail texts. A value
// reads back exactly as it was set, U+0000 included. A value handed back is a secret_copy
// (core/wipe.hpp), the caller's to wipe.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>, SecretError> get(const std::string& key) = 0;
    virtual Result<void, SecretError> set(const std::string& key, std::string_view value) = 0;
    // Clearing a key that holds nothing succeeds.
    virtual Result<void, SecretError> clear(const std::string& key) = 0;
};

} // namespace corvanta
