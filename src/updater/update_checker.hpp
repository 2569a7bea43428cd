#pragma once

#include "build_settings.hpp"
#include "core/result.hpp"
#include "updater/http_fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvanta {

// Talks to the update server and the system's package installer. Every call blocks.
class UpdateChecker {
  public:
    virtual ~UpdateChecker() = default;
    // The release on offer when it is newer than the running host; nothing when there is none.
    virtual Result<std::optional<ReleaseInfo>, std::string> check() = 0;
    // The release's package, its signature verified. The signature is read, and its key
    // checked, before the package is asked for.
    virtual Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo& release) = 0;
    // Hands a package to the installer, after verifying its signature once more.
    virtual Result<void, std::string> install(const ReleaseInfo& release,
                                              std::span<const std::uint8_t> package) = 0;
    // For the host's exit, from any thread: a check or download in progress ends at once with
    // an error, as does every later one. Installing is not affected.
    virtual void abandon() = 0;
};

struct UpdateCheckerConfig {
    std::string manifest_url;
    std::string current_version;
    std::string public_key; // base64 of the minisign public-key file
    // Linux: the installer's program and leading arguments; the paths of the package and of
    // its signature file are appended, in that order. Windows: the package is the installer,
    // and these are its arguments (the install mode's).
    std::vector<std::string> installer;
    // Windows: the folder, the user's own, where a package waits for the installer to start.
    // (Linux puts it in a fresh folder of the user's runtime folder.)
    std::filesystem::path staging_folder;
    // Windows, tests only: called with the installer's path once it is written and before it
    // is opened again and checked, to change or swap the file there as another program might.
    std::function<void(const std::filesystem::path&)> installer_written{};
    // Whether plain http may be spoken to the update server (as the build allows it: test and
    // demo builds against local servers only).
    bool allow_http = build::kAllowHttpUpdates;
    // Tests only: certificate authorities trusted instead of the system's.
    std::string tls_authorities{};
};

// The checker over HTTP(S) with minisign signatures.
class HttpUpdateChecker final : public UpdateChecker {
  public:
    // Fails when the public key or the running version cannot be read.
    [[nodiscard]] static Result<std::unique_ptr<HttpUpdateChecker>, std::string>
    create(UpdateCheckerConfig config);

    Result<std::optional<ReleaseInfo>, std::string> check() override;
    Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo& release) override;
    Result<void, std::string> install(const ReleaseInfo& release,
                                      std::span<const std::uint8_t> package) override;
    void abandon() override { m_stop.request_stop(); }

  private:
    HttpUpdateChecker(UpdateCheckerConfig config, MinisignKey key)
        : m_config(std::move(config)), m_key(key) {}

    [[nodiscard]] FetchRules rules(std::size_t max_body) const;
    [[nodiscard]] Result<void, std::string> verify(const ReleaseInfo& release,
                                                   std::span<const std::uint8_t> package) const;

    UpdateCheckerConfig m_config;
    MinisignKey m_key;
    std::stop_source m_stop;
};

} // namespace corvanta
