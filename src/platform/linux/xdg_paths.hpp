#pragma once

#include "platform/paths.hpp"

#include <functional>
#include <optional>
#include <string>

namespace corvanta {

// XDG base directories: $XDG_DATA_HOME (else ~/.local/share) for data and logs,
// $XDG_CONFIG_HOME (else ~/.config) for configuration, each joined with the application
// identifier. Relative XDG values are ignored, as the XDG rules require. Downloads is the
// XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
class XdgPaths final : public Paths {
  public:
    using Environment = std::function<std::optional<std::string>(const char*)>;

    explicit XdgPaths(std::string identifier, Environment environment = system_environment());

    [[nodiscard]] Result<std::filesystem::path, std::string> app_data_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> app_config_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> app_log_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> downloads_dir() const override;

    [[nodiscard]] static Environment system_environment();

  private:
    [[nodiscard]] Result<std::filesystem::path, std::string>
    base(const char* variable, const char* fallback_below_home) const;

    std::string m_identifier;
    Environment m_environment;
};

} // namespace corvanta
