#pragma once

#include "platform/secret_store.hpp"

#include <string>

namespace corvanta {

// Terminal secrets in the Windows Credential Manager of the signed-in user: one generic
// credential per key, its target the key, ".", and the service name, its blob the value in
// UTF-16LE without a terminator.
class CredentialStore final : public SecretStore {
  public:
    explicit CredentialStore(std::string service_name) : m_service_name(std::move(service_name)) {}

    Result<std::optional<std::string>, SecretStoreFailure> get(const std::string& key) override;
    Result<void, SecretStoreFailure> set(const std::string& key, std::string_view value) override;
    Result<void, SecretStoreFailure> clear(const std::string& key) override;

  private:
    [[nodiscard]] std::wstring target(const std::string& key) const;

    std::string m_service_name;
};

// How a Credential Manager error reads in a failure's system text.
[[nodiscard]] std::string credential_error_text(unsigned long error);

} // namespace corvanta
