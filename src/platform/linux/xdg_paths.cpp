/*
 * Turns environment variables into per-user folder paths, without creating the folders or checking
 * that they exist. The lookups go through the injected environment function, so a caller can
 * supply its own values in place of the process environment. The data and config folders come from
 * one shared rule in base, and logs sit below the data folder. Downloads also reads a settings
 * file in the config folder, which is looked up without the application identifier because the
 * file belongs to the whole desktop.
 */
#include "platform/linux/xdg_paths.hpp"

#include <cstdlib>
#include <fstream>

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

// HOME is consulted only when the variable is unset, empty or relative, so an absolute XDG value
// works even without a usable HOME.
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

namespace corvanta {

namespace {

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text: a double-quoted "$HOME/..." or
// absolute path. Anything else (relative paths, other variables) is not used.
std::optional<std::filesystem::path> download_dir_from(std::istream& in, const std::string& home) {
    std::string line;
    // The last usable line wins; a later line with an unsupported value leaves an earlier find in
    // place, while a bare $HOME clears it.
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        const std::string prefix = "XDG_DOWNLOAD_DIR=\"";
        if (line.rfind(prefix, 0) != 0)
            continue;
        auto close = line.find('"', prefix.size());
        if (close == std::string::npos)
            continue;
        // For XDG_DOWNLOAD_DIR="$HOME/Load" the prefix is 18 characters and the closing quote is
        // at 28, so the value is the 10 characters between; dropping the 6 of "$HOME/" leaves
        // "Load" to join to home.
        std::string value = line.substr(prefix.size(), close - prefix.size());
        if (value.rfind("$HOME/", 0) == 0)
            found = std::filesystem::path(home) / value.substr(6);
        else if (value == "$HOME")
            found = std::nullopt; // the home folder itself is no Downloads folder
        else if (!value.empty() && value.front() == '/')
            found = std::filesystem::path(value);
    }
    return found;
}

} // namespace

Result<std::filesystem::path, std::string> XdgPaths::downloads_dir() const {
    // HOME is required up front, even with XDG_CONFIG_HOME set, because both the $HOME expansion
    // and the final fallback build on it.
    auto home = m_environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return failure(std::string("unknown path"));
    if (auto config = base("XDG_CONFIG_HOME", ".config")) {
        std::ifstream in(*config / "user-dirs.dirs");
        if (in)
            if (auto folder = download_dir_from(in, *home))
                return *folder;
    }
    return std::filesystem::path(*home) / "Downloads";
}

} // namespace corvanta
