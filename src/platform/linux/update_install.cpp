#include "updater/installer_launch.hpp"

#include "core/os_error.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/process.hpp"
#include "updater/minisign.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace corvanta {

namespace {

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
        StagedPackage staged(std::move(*folder));
        TRY(write_file(
            staged.package(),
            std::string_view(reinterpret_cast<const char*>(package.data()), package.size())));
        TRY(write_file(staged.signature(), signature));
        return staged;
    }

    StagedPackage(StagedPackage&& other) noexcept : m_folder(std::exchange(other.m_folder, {})) {}
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    StagedPackage& operator=(StagedPackage&&) = delete;
    ~StagedPackage() {
        if (m_folder.empty())
            return;
        std::error_code ignored;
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

Result<void, std::string> launch_installer(const UpdateCheckerConfig& config,
                                           const ReleaseInfo& release,
                                           std::span<const std::uint8_t> package) {
    TRY_ASSIGN(const StagedPackage staged,
               StagedPackage::write(package, minisign_file_text(release.signature)));
    return run_installer(config.installer, {staged.package(), staged.signature()});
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
        if (ran.error().step == ProgramFailure::Step::Start)
            return failure("the installer " + command.front() +
                           " could not be started: " + ran.error().error.message());
        return failure("the installer could not be waited for: " + ran.error().error.message());
    }
    if (ran->exit_status == 0)
        return {};
    if (ran->exit_status)
        return failure("the installer exited with status " + std::to_string(*ran->exit_status));
    return failure("the installer was ended by signal " + std::to_string(ran->signal));
}

} // namespace corvanta
