/*
 * Finds, downloads and installs newer releases of the host. create() validates the configuration
 * and parses the public key once; check() fetches the manifest and returns a release only if it is
 * newer. The caller passes that release to download(), which returns the package bytes once their
 * signature holds, and later passes both to install(), which verifies them again before launching
 * the installer. Both fetches carry the stop token of m_stop, and failures come back as text.
 */
#include "updater/update_checker.hpp"

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"
#include "platform/platform.hpp"
#include "updater/http_fetch.hpp"
#include "updater/installer_launch.hpp"
#include "updater/update_limits.hpp"
#include "updater/version.hpp"

#include <utility>

namespace corvanta {

namespace {

bool is_success(long status) {
    return status >= 200 && status < 300;
}

// Version texts in messages are the server's: kept short and printable.
std::string quoted_version(std::string_view version) {
    return "\"" + printable(version, 80) + "\"";
}

} // namespace

Result<std::unique_ptr<HttpUpdateChecker>, std::string>
HttpUpdateChecker::create(UpdateCheckerConfig config) {
    TRY_ASSIGN(const MinisignKey key, parse_minisign_key(config.public_key));
    // check() dereferences its own parse of this text without testing it, so a malformed version
    // has to be refused here.
    if (!SemanticVersion::parse(config.current_version))
        return failure("the host's own version \"" + config.current_version +
                       "\" is not a semantic version");
    if (config.installer.empty())
        return failure(std::string("no installer command is configured"));
    return std::unique_ptr<HttpUpdateChecker>(new HttpUpdateChecker(std::move(config), key));
}

Result<std::optional<ReleaseInfo>, std::string> HttpUpdateChecker::check() {
    TRY_ASSIGN(const HttpAnswer answer,
               http_get(m_config.manifest_url, "application/json", rules(kMaxUpdateManifestBytes),
                        m_stop.get_token()));
    // This must come before the success test: 204 is also within 200 to 299, and its empty body
    // would then be read as a manifest and fail.
    if (answer.status == 204)
        return std::optional<ReleaseInfo>{};
    if (!is_success(answer.status))
        return failure("the update server answered HTTP " + std::to_string(answer.status) +
                       " for " + printable(m_config.manifest_url, 300));
    const std::string_view text(reinterpret_cast<const char*>(answer.body.data()),
                                answer.body.size());
    TRY_ASSIGN(ReleaseInfo release, read_release_manifest(text, update_platform()));
    const auto offered = SemanticVersion::parse(release.version);
    if (!offered)
        return failure("the update manifest's version " + quoted_version(release.version) +
                       " is not a semantic version");
    // Only a strictly greater version counts: a host at 1.4.0 that is offered 1.4.0 or 1.3.9
    // reports no update, not an error.
    if (!(*offered > *SemanticVersion::parse(m_config.current_version)))
        return std::optional<ReleaseInfo>{};
    // A package address may be relative to the manifest's.
    if (auto base = Url::parse(m_config.manifest_url))
        if (auto resolved = base->join(release.url))
            release.url = resolved->text();
    // If the manifest address does not parse or the join fails, the url is still the manifest's
    // own text.
    return std::optional<ReleaseInfo>(std::move(release));
}

FetchRules HttpUpdateChecker::rules(std::size_t max_body) const {
    return FetchRules{max_body, m_config.allow_http, m_config.tls_authorities};
}

// Parses the signature from the release afresh, so install() relies on nothing that download()
// worked out earlier.
Result<void, std::string> HttpUpdateChecker::verify(const ReleaseInfo& release,
                                                    std::span<const std::uint8_t> package) const {
    TRY_ASSIGN(const MinisignSignature signature, parse_minisign_signature(release.signature));
    return verify_minisign(m_key, signature, package);
}

Result<std::vector<std::uint8_t>, std::string>
HttpUpdateChecker::download(const ReleaseInfo& release) {
    // A signature that cannot be ours fails before a byte of the package is fetched.
    TRY_ASSIGN(const MinisignSignature signature, parse_minisign_signature(release.signature));
    TRY(check_signing_key(m_key, signature));
    TRY_ASSIGN(HttpAnswer answer, http_get(release.url, "application/octet-stream",
                                           rules(kMaxUpdatePackageBytes), m_stop.get_token()));
    if (!is_success(answer.status))
        return failure("the update package download answered HTTP " +
                       std::to_string(answer.status) + " for " + printable(release.url, 300));
    // The size limit and status say nothing about the content; bytes leave this method only after
    // this check.
    TRY(verify_minisign(m_key, signature, answer.body));
    // The body is a member of a local, which a plain return would copy; the move avoids
    // duplicating a whole package.
    return std::move(answer.body);
}

Result<void, std::string> HttpUpdateChecker::install(const ReleaseInfo& release,
                                                     std::span<const std::uint8_t> package) {
    // The package sat in memory for hours: check it once more right before it runs.
    TRY(verify(release, package));
    return launch_installer(m_config, release, package);
}

} // namespace corvanta
