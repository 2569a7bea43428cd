#pragma once

#include "platform/paths.hpp"

#include <string>

namespace corvanta {

// The user's known folders: RoamingAppData joined with the application identifier for data
// and configuration, LocalAppData joined with it and "logs" for logs, and Downloads. Each is
// asked of the system anew on every call.
class KnownFolderPaths final : public Paths {
  public:
    explicit KnownFolderPaths(std::string identifier) : m_identifier(std::move(identifier)) {}

    [[nodiscard]] Result<std::filesystem::path, std::string> app_data_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> app_config_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> app_log_dir() const override;
    [[nodiscard]] Result<std::filesystem::path, std::string> downloads_dir() const override;
    // LocalAppData joined with the identifier and "updates": where a downloaded update's
    // installer waits to be started at exit.
    [[nodiscard]] Result<std::filesystem::path, std::string> update_staging_dir() const;

  private:
    std::string m_identifier;
};

} // namespace corvanta
