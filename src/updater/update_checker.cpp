#include "updater/update_checker.hpp"

#include "core/os_error.hpp"
#include "core/url.hpp"
#include "platform/linux/fd_io.hpp"
#include "platform/linux/unique_fd.hpp"
#include "updater/http_fetch.hpp"
#include "updater/version.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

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
        auto base = staging_base();
        if (!base)
            return failure(base.error());
        std::error_code error;
        std::filesystem::create_directories(*base, error);
        if (error)
            return failure("could not make the folder " + *base +
                           " for the installer's package: " + OsError{error.value()}.message());
        std::string folder = *base + "/corvanta-host-update-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            return failure("could not write the package for the installer: " +
                           last_os_error().message());
        StagedPackage staged(folder);
        if (auto written = write_file(
                staged.package(),
                std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
            !written)
            return failure(written.error());
        if (auto written = write_file(staged.signature(), signature); !written)
            return failure(written.error());
        return staged;
    }

    StagedPackage(StagedPackage&& other) noexcept : m_folder(std::exchange(other.m_folder, {})) {}
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    StagedPackage& operator=(StagedPackage&&) = delete;
    ~StagedPackage() {
        if (m_folder.empty())
            return;
        ::unlink(package().c_str());
        ::unlink(signature().c_str());
        ::rmdir(m_folder.c_str());
    }

    [[nodiscard]] std::string package() const { return m_folder + "/corvanta-host-update.deb"; }
    [[nodiscard]] std::string signature() const { return package() + ".minisig"; }

  private:
    explicit StagedPackage(std::string folder) : m_folder(std::move(folder)) {}

    static Result<std::string, std::string> staging_base() {
        auto absolute = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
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
        UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            return failure("could not write the package for the installer: " +
                           last_os_error().message());
        if (auto written = write_all(fd.get(), bytes); !written)
            return failure("could not write the package for the installer: " +
                           written.error().message());
        if (::close(fd.release()) != 0)
            return failure("could not write the package for the installer: " +
                           last_os_error().message());
        return {};
    }

    std::string m_folder;
};

} // namespace

Result<std::unique_ptr<HttpUpdateChecker>, std::string>
HttpUpdateChecker::create(UpdateCheckerConfig config) {
    auto key = parse_minisign_key(config.public_key);
    if (!key)
        return failure(key.error());
    if (!SemanticVersion::parse(config.current_version))
        return failure("the host's own version \"" + config.current_version +
                       "\" is not a semantic version");
    if (config.installer.empty())
        return failure(std::string("no installer command is configured"));
    return std::unique_ptr<HttpUpdateChecker>(new HttpUpdateChecker(std::move(config), *key));
}

Result<std::optional<ReleaseInfo>, std::string> HttpUpdateChecker::check() {
    auto answer = http_get(m_config.manifest_url, "application/json", m_stop.get_token());
    if (!answer)
        return failure(answer.error());
    if (answer->status == 204)
        return std::optional<ReleaseInfo>{};
    if (!is_success(answer->status))
        return failure("the update server answered HTTP " + std::to_string(answer->status) +
                       " for " + m_config.manifest_url);
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()),
                                answer->body.size());
    auto release = read_release_manifest(text);
    if (!release)
        return failure(release.error());
    const auto offered = SemanticVersion::parse(release->version);
    if (!offered)
        return failure("the update manifest's version \"" + release->version +
                       "\" is not a semantic version");
    if (!(*offered > *SemanticVersion::parse(m_config.current_version)))
        return std::optional<ReleaseInfo>{};
    // A package address may be relative to the manifest's.
    if (auto base = Url::parse(m_config.manifest_url))
        if (auto resolved = base->join(release->url))
            release->url = resolved->text();
    return std::optional<ReleaseInfo>(std::move(*release));
}

Result<void, std::string> HttpUpdateChecker::verify(const ReleaseInfo& release,
                                                    std::span<const std::uint8_t> package) const {
    auto signature = parse_minisign_signature(release.signature);
    if (!signature)
        return failure(signature.error());
    return verify_minisign(m_key, *signature, package);
}

Result<std::vector<std::uint8_t>, std::string>
HttpUpdateChecker::download(const ReleaseInfo& release) {
    auto answer = http_get(release.url, "application/octet-stream", m_stop.get_token());
    if (!answer)
        return failure(answer.error());
    if (!is_success(answer->status))
        return failure("the update package download answered HTTP " +
                       std::to_string(answer->status) + " for " + release.url);
    if (auto verified = verify(release, answer->body); !verified)
        return failure(verified.error());
    return std::move(answer->body);
}

Result<void, std::string> HttpUpdateChecker::install(const ReleaseInfo& release,
                                                     std::span<const std::uint8_t> package) {
    // The package sat in memory for hours: check it once more right before it runs.
    if (auto verified = verify(release, package); !verified)
        return failure(verified.error());
    auto staged = StagedPackage::write(package, minisign_file_text(release.signature));
    if (!staged)
        return failure(staged.error());
    return run_installer(m_config.installer, {staged->package(), staged->signature()});
}

Result<void, std::string> run_installer(const std::vector<std::string>& command,
                                        const std::vector<std::string>& files) {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        error != 0)
        return failure("the installer " + command.front() +
                       " could not be started: " + OsError{error}.message());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return failure("the installer could not be waited for: " + last_os_error().message());
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return failure("the installer exited with status " + std::to_string(WEXITSTATUS(status)));
    return failure("the installer was ended by signal " + std::to_string(WTERMSIG(status)));
}

} // namespace corvanta
