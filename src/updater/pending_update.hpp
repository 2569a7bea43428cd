#pragma once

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

} // namespace corvanta
