#pragma once

#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace corvanta {

// Terminal secrets in the Secret Service of the user's session (the desktop's keyring). Each
// secret is one item of the default collection, found by two attributes: the target (key,
// ".", service name) and the user name (the key).
class LibsecretStore final : public SecretStore {
  public:
    explicit LibsecretStore(std::string service_name);

    Result<std::optional<std::string>, SecretStoreFailure> get(const std::string& key) override;
    Result<void, SecretStoreFailure> set(const std::string& key, std::string_view value) override;
    Result<void, SecretStoreFailure> clear(const std::string& key) override;

  private:
    [[nodiscard]] std::string target(const std::string& key) const;

    std::string m_service_name;
};

// The schema of the items: another program that knows it reaches the same secrets.
[[nodiscard]] const SecretSchema* terminal_secret_schema();

} // namespace corvanta
