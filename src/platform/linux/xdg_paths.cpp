#include "platform/linux/xdg_paths.hpp"

#include <cstdlib>

namespace corvanta {

XdgPaths::XdgPaths(std::string identifier, Environment environment)
    : m_identifier(std::move(identifier)), m_environment(std::move(environment)) {}

XdgPaths::Environment XdgPaths::system_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

Result<std::filesystem::path, std::string> XdgPaths::base(const char* variable,
                                                          const char* fallback_below_home) const {
    if (auto value = m_environment(variable); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    auto home = m_environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return failure(std::string("unknown path"));
    return std::filesystem::path(*home) / fallback_below_home;
}

Result<std::filesystem::path, std::string> XdgPaths::app_data_dir() const {
    return base("XDG_DATA_HOME", ".local/share").map([&](auto dir) { return dir / m_identifier; });
}

Result<std::filesystem::path, std::string> XdgPaths::app_config_dir() const {
    return base("XDG_CONFIG_HOME", ".config").map([&](auto dir) { return dir / m_identifier; });
}

Result<std::filesystem::path, std::string> XdgPaths::app_log_dir() const {
    return app_data_dir().map([](auto dir) { return dir / "logs"; });
}

} // namespace corvanta
