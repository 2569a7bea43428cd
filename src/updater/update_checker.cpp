#include "updater/update_checker.hpp"

#include "core/fd_io.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"
#include "updater/http_fetch.hpp"
#include "updater/version.hpp"

#include <cstdlib>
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

// Removes the temporary package file however the install ends.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    TemporaryFile(TemporaryFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    [[nodiscard]] const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

Result<TemporaryFile, std::string> write_package(std::span<const std::uint8_t> package) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime == '/' ? runtime : "/tmp") +
                          "/corvanta-host-update-XXXXXX.deb";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return failure("could not write the package for the installer: " +
                       last_os_error().message());
    TemporaryFile file(pattern);
    auto written = write_all(
        fd, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    ::close(fd);
    if (!written)
        return failure("could not write the package for the installer: " +
                       written.error().message());
    return file;
}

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
    auto file = write_package(package);
    if (!file)
        return failure(file.error());
    return run_installer(m_config.installer, file->path());
}

Result<void, std::string> run_installer(const std::vector<std::string>& command,
                                        const std::string& file) {
    std::vector<std::string> arguments = command;
    arguments.push_back(file);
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
