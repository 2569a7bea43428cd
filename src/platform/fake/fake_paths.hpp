/*
 * Answers path queries by joining fixed folder names to one optional root. It does not touch the
 * disk, so an answer does not mean that the folder exists.
 */
#pragma once

#include "platform/paths.hpp"

#include <optional>

namespace corvanta {

// Paths under one test folder; with no folder every answer is "unknown path".
class FakePaths final : public Paths {
  public:
    explicit FakePaths(std::optional<std::filesystem::path> root) : m_root(std::move(root)) {}

    [[nodiscard]] Result<std::filesystem::path, std::string> app_data_dir() const override {
        return under("data");
    }
    [[nodiscard]] Result<std::filesystem::path, std::string> app_config_dir() const override {
        return under("config");
    }
    [[nodiscard]] Result<std::filesystem::path, std::string> app_log_dir() const override {
        return under("logs");
    }
    [[nodiscard]] Result<std::filesystem::path, std::string> downloads_dir() const override {
        return under("Downloads");
    }

  private:
    Result<std::filesystem::path, std::string> under(const char* name) const {
        // The four queries all come through here, so without a root they fail alike. The test must
        // precede the dereference, which is undefined on an empty optional.
        if (!m_root)
            return failure(std::string("unknown path"));
        return *m_root / name;
    }

    std::optional<std::filesystem::path> m_root;
};

} // namespace corvanta
