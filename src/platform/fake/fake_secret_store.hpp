#pragma once

#include "core/wipe.hpp"
#include "platform/secret_store.hpp"

#include <map>
#include <mutex>

namespace corvanta {

// A credential store in memory. `items` holds stored bytes as they are, so a test can plant
// what another program might have written; `fail_with` makes every call fail so.
class FakeSecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>, SecretStoreFailure> get(const std::string& key) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (fail_with)
            return corvanta::failure(*fail_with);
        auto found = items.find(key);
        if (found == items.end())
            return std::optional<std::string>{};
        return std::optional<std::string>(secret_copy(found->second));
    }
    Result<void, SecretStoreFailure> set(const std::string& key, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (fail_with)
            return corvanta::failure(*fail_with);
        items[key] = std::string(value);
        return {};
    }
    Result<void, SecretStoreFailure> clear(const std::string& key) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (fail_with)
            return corvanta::failure(*fail_with);
        items.erase(key);
        return {};
    }

    std::map<std::string, std::string> items;
    std::optional<SecretStoreFailure> fail_with;
    int calls = 0;

  private:
    std::mutex m_mutex;
};

} // namespace corvanta
