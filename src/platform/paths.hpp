#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace corvanta {

// The per-user folders of the application. Each answer is formed anew from the system's
// settings; an unresolvable folder answers "unknown path".
class Paths {
  public:
    virtual ~Paths() = default;
    // Roaming application data: counters.json.
    [[nodiscard]] virtual Result<std::filesystem::path, std::string> app_data_dir() const = 0;
    // Application configuration: theme.json.
    [[nodiscard]] virtual Result<std::filesystem::path, std::string> app_config_dir() const = 0;
    // Local application logs: print.log.
    [[nodiscard]] virtual Result<std::filesystem::path, std::string> app_log_dir() const = 0;
    // The user's Downloads folder: exports.
    [[nodiscard]] virtual Result<std::filesystem::path, std::string> downloads_dir() const = 0;
};

} // namespace corvanta
