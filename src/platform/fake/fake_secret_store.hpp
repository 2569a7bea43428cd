#pragma once

#include "core/wipe.hpp"
#include "platform/secret_store.hpp"

#include <map>
#include <mutex>

namespace corvanta {

// A credential store in memory. `items` holds stored bytes as they are, so a test can plant
// what another program might have written; `failure` makes every call fail.
class FakeSecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>, SecretError> get(const std::string& key) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failure_detail)
            return corvanta::failure(SecretError::storage_unavailable(*failure_detail));
        auto found = items.find(key);
        if (found == items.end())
            return std::optional<std::string>{};
        return std::optional<std::string>(secret_copy(found->second));
    }
    Result<void, SecretError> set(const std::string& key, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failure_detail)
            return corvanta::failure(SecretError::storage_unavailable(*failure_detail));
        items[key] = std::string(value);
        return {};
    }
    Result<void, SecretError> clear(const std::string& key) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failure_detail)
            return corvanta::failure(SecretError::storage_unavailable(*failure_detail));
        items.erase(key);
        return {};
    }

    std::map<std::string, std::string> items;
    std::optional<std::string> failure_detail;
    int calls = 0;

  private:
    std::mutex m_mutex;
};

} // namespace corvanta
