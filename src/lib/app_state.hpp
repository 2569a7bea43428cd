#pragma once

#include "core/url.hpp"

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

// The host's managed state, created once by setup and never replaced. The counter and secret
// stores join it when their services are built.
struct AppState {
    explicit AppState(Url url) : app_url(std::move(url)) {}

    const Url app_url;
    PendingUpdate pending_update;
};

} // namespace corvanta
