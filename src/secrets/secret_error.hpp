/*
 * Defines the one error type that key checks, value checks and the secret store's failures are
 * reported through. Callers build it with the named factories, each fixing a kind whose code and
 * message come from the table.
 */
#pragma once

#include "core/service_error.hpp"

#include <string>
#include <string_view>

namespace corvanta {

enum class SecretErrorKind { InvalidKey, InvalidValue, StorageUnavailable };

// The error value of the terminal secret commands.
class SecretError : public ServiceError<SecretError, SecretErrorKind> {
  public:
    static constexpr std::string_view kTypeName = "SecretError";
    // The storage message ends in a colon and a space because its row, alone here, carries a text
    // payload.
    static constexpr ErrorRow<Kind> kRows[] = {
        {Kind::InvalidKey, "invalid_key",
         "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; "
         "up to 80 characters)"},
        {Kind::InvalidValue, "invalid_value", "secret value must be 1 to 1024 characters"},
        {Kind::StorageUnavailable, "secure_storage_unavailable",
         "secure storage is unavailable on this device: ", ErrorPayload::Text},
    };

    // Takes no argument, as does invalid_value, so the refused key or secret is not carried in the
    // error.
    static SecretError invalid_key() { return make<Kind::InvalidKey>(); }
    static SecretError invalid_value() { return make<Kind::InvalidValue>(); }
    static SecretError storage_unavailable(std::string detail) {
        return make<Kind::StorageUnavailable>(std::move(detail));
    }

    // Why the store was unavailable, as the system said it.
    [[nodiscard]] const std::string& detail() const { return text(); }

  private:
    using ServiceError::ServiceError;
};

} // namespace corvanta
