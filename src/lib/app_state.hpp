#pragma once

#include "core/url.hpp"
#include "counters/counter_store.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvanta {

// The version text of the update staged for installation at exit, if any.
class PendingUpdate {
  public:
    [[nodiscard]] std::optional<std::string> get() const {
        std::lock_guard lock(m_mutex);
        return m_version;
    }
    void set(std::string version) {
        std::lock_guard lock(m_mutex);
        m_version = std::move(version);
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_version;
};

// The host's managed state, created once by setup and never replaced. The secret store joins
// it when its service is built.
struct AppState {
    AppState(Url url, std::shared_ptr<CounterStore> counter_store)
        : app_url(std::move(url)), counters(std::move(counter_store)) {}

    const Url app_url;
    const std::shared_ptr<CounterStore> counters;
    PendingUpdate pending_update;
};

} // namespace corvanta
