#pragma once

#include "updater/manifest.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// A downloaded, verified release waiting to be installed when the host exits: its version,
// the release record (its signature is checked again before installing) and the package.
struct StagedUpdate {
    std::string version;
    ReleaseInfo release;
    std::vector<std::uint8_t> package;
};

// At most one staged update. The mutex is held only to move the content in or out.
class UpdateSlot {
  public:
    void store(StagedUpdate update) {
        std::lock_guard lock(m_mutex);
        m_staged = std::move(update);
    }
    [[nodiscard]] std::optional<StagedUpdate> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_staged, std::nullopt);
    }
    [[nodiscard]] bool holds_version(const std::string& version) const {
        std::lock_guard lock(m_mutex);
        return m_staged && m_staged->version == version;
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<StagedUpdate> m_staged;
};

} // namespace corvanta
