/*
 * Asks the update server for a release, fetches its package and hands it to the configured
 * installer. create() settles the key, the running version and the installer command first, and
 * the other calls rely on those checks. check() yields a release, download() fetches and verifies
 * its package, and install() verifies again, puts package and signature on disk through
 * StagedPackage and passes both paths to run_installer(). The two network calls share one stop
 * source, which an install does not look at. Failures come back as message text.
 */
#include "updater/update_checker.hpp"

#include "core/os_error.hpp"
#include "core/url.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/process.hpp"
#include "updater/http_fetch.hpp"
#include "updater/version.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace corvanta {

namespace {

bool is_success(long status) {
    return status >= 200 && status < 300;
}

// The package and its signature as the installer receives them, in a fresh folder of their own
// (0700, unguessable name), removed however the install ends. The folder lies in the user's
// runtime folder, else in the user's cache folder (where GLib also puts runtime files when there
// is no runtime folder); never in a folder every user may write to.
class StagedPackage {
  public:
    static Result<StagedPackage, std::string> write(std::span<const std::uint8_t> package,
                                                    std::string_view signature) {
        TRY_ASSIGN(const std::string base, staging_base());
        std::error_code error;
        std::filesystem::create_directories(base, error);
        if (error)
            return failure("could not make the folder " + base +
                           " for the installer's package: " + OsError{error.value()}.message());
        auto folder = make_unique_folder(base + "/corvanta-host-update-");
        if (!folder)
            return failure("could not write the package for the installer: " +
                           folder.error().message());
        // Owns the folder before anything is written into it, so that a failed write below returns
        // through the destructor and leaves no half-filled folder behind.
        StagedPackage staged(std::move(*folder));
        TRY(write_file(
            staged.package(),
            std::string_view(reinterpret_cast<const char*>(package.data()), package.size())));
        TRY(write_file(staged.signature(), signature));
        return staged;
    }

    // Empties the source's folder name, which makes its destructor return early. Were the name
    // left in place, the moved-from object would delete the files the new one still hands out.
    StagedPackage(StagedPackage&& other) noexcept : m_folder(std::exchange(other.m_folder, {})) {}
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    StagedPackage& operator=(StagedPackage&&) = delete;
    ~StagedPackage() {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        // The files go first, since remove() does not delete a folder that still has content.
        // Errors are dropped: a file may never have been written, and a destructor has no caller
        // to tell.
        std::filesystem::remove(package(), ignored);
        std::filesystem::remove(signature(), ignored);
        std::filesystem::remove(m_folder, ignored);
    }

    [[nodiscard]] std::string package() const { return m_folder + "/corvanta-host-update.deb"; }
    [[nodiscard]] std::string signature() const { return package() + ".minisig"; }

  private:
    explicit StagedPackage(std::string folder) : m_folder(std::move(folder)) {}

    static Result<std::string, std::string> staging_base() {
        auto absolute = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            // A relative or empty value counts as unset, as it would make the place depend on the
            // working directory. With XDG_RUNTIME_DIR=run, no XDG_CACHE_HOME and HOME=/home/u, the
            // result is /home/u/.cache.
            if (value && *value == '/')
                return std::string(value);
            return std::nullopt;
        };
        if (auto runtime = absolute("XDG_RUNTIME_DIR"))
            return *runtime;
        if (auto cache = absolute("XDG_CACHE_HOME"))
            return *cache;
        if (auto home = absolute("HOME"))
            return *home + "/.cache";
        return failure(std::string("no private folder for the installer's package: neither "
                                   "XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set"));
    }

    static Result<void, std::string> write_file(const std::string& path, std::string_view bytes) {
        if (auto written = write_new_private_file(path, bytes); !written)
            return failure("could not write the package for the installer: " +
                           written.error().message());
        return {};
    }

    std::string m_folder;
};

} // namespace

Result<std::unique_ptr<HttpUpdateChecker>, std::string>
HttpUpdateChecker::create(UpdateCheckerConfig config) {
    TRY_ASSIGN(const MinisignKey key, parse_minisign_key(config.public_key));
    if (!SemanticVersion::parse(config.current_version))
        return failure("the host's own version \"" + config.current_version +
                       "\" is not a semantic version");
    // run_installer() names command.front() in its error text, which needs at least one element.
    if (config.installer.empty())
        return failure(std::string("no installer command is configured"));
    return std::unique_ptr<HttpUpdateChecker>(new HttpUpdateChecker(std::move(config), key));
}

Result<std::optional<ReleaseInfo>, std::string> HttpUpdateChecker::check() {
    TRY_ASSIGN(const HttpAnswer answer,
               http_get(m_config.manifest_url, "application/json", m_stop.get_token()));
    // Must come before the general test: 204 is within 200 to 299, and its empty body would
    // otherwise be read as a manifest.
    if (answer.status == 204)
        return std::optional<ReleaseInfo>{};
    if (!is_success(answer.status))
        return failure("the update server answered HTTP " + std::to_string(answer.status) +
                       " for " + m_config.manifest_url);
    const std::string_view text(reinterpret_cast<const char*>(answer.body.data()),
                                answer.body.size());
    TRY_ASSIGN(ReleaseInfo release, read_release_manifest(text));
    const auto offered = SemanticVersion::parse(release.version);
    if (!offered)
        return failure("the update manifest's version \"" + release.version +
                       "\" is not a semantic version");
    // create() has already parsed this same text, so the dereference has a value. An equal or
    // older offer counts as none: running 26.11.10, an offer of 26.11.8 or 26.11.10 gives nothing.
    if (!(*offered > *SemanticVersion::parse(m_config.current_version)))
        return std::optional<ReleaseInfo>{};
    // A package address may be relative to the manifest's.
    if (auto base = Url::parse(m_config.manifest_url))
        if (auto resolved = base->join(release.url))
            release.url = resolved->text();
    return std::optional<ReleaseInfo>(std::move(release));
}

Result<void, std::string> HttpUpdateChecker::verify(const ReleaseInfo& release,
                                                    std::span<const std::uint8_t> package) const {
    TRY_ASSIGN(const MinisignSignature signature, parse_minisign_signature(release.signature));
    return verify_minisign(m_key, signature, package);
}

Result<std::vector<std::uint8_t>, std::string>
HttpUpdateChecker::download(const ReleaseInfo& release) {
    TRY_ASSIGN(HttpAnswer answer,
               http_get(release.url, "application/octet-stream", m_stop.get_token()));
    if (!is_success(answer.status))
        return failure("the update package download answered HTTP " +
                       std::to_string(answer.status) + " for " + release.url);
    // Bytes are returned only when the signature matches; otherwise the caller gets the error and
    // the body is dropped.
    TRY(verify(release, answer.body));
    return std::move(answer.body);
}

Result<void, std::string> HttpUpdateChecker::install(const ReleaseInfo& release,
                                                     std::span<const std::uint8_t> package) {
    // The package sat in memory for hours: check it once more right before it runs.
    TRY(verify(release, package));
    // Must live until run_installer() has returned, since its destructor deletes both files. The
    // signature is written as minisign file text even when the release carries it in base64.
    TRY_ASSIGN(const StagedPackage staged,
               StagedPackage::write(package, minisign_file_text(release.signature)));
    return run_installer(m_config.installer, {staged.package(), staged.signature()});
}

Result<void, std::string> run_installer(const std::vector<std::string>& command,
                                        const std::vector<std::string>& files) {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), files.begin(), files.end());
    // The installer is the host's own configuration: found as a shell would find it, with the
    // host's environment and input.
    ProgramOptions options;
    options.search_path = true;
    auto ran = run_program(std::move(arguments), options);
    if (!ran) {
        // Tells a program that never began from one whose end could not be learned; in the second
        // case the install may have happened anyway.
        if (ran.error().step == ProgramFailure::Step::Start)
            return failure("the installer " + command.front() +
                           " could not be started: " + ran.error().error.message());
        return failure("the installer could not be waited for: " + ran.error().error.message());
    }
    // exit_status is empty when a signal ended the program. An empty optional does not equal 0, so
    // such an end is not taken for success and falls through to the last message.
    if (ran->exit_status == 0)
        return {};
    if (ran->exit_status)
        return failure("the installer exited with status " + std::to_string(*ran->exit_status));
    return failure("the installer was ended by signal " + std::to_string(ran->signal));
}

} // namespace corvanta
