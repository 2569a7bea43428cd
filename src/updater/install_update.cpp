#include "updater/install_update.hpp"

#include "core/os_error.hpp"
#include "core/result.hpp"
#include "platform/linux/fd_io.hpp"
#include "platform/linux/unique_fd.hpp"
#include "updater/minisign.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace corvanta {

namespace {

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// What every program it starts sees instead of the caller's environment.
constexpr const char* kChildEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                             "DEBIAN_FRONTEND=noninteractive", nullptr};

void say(std::string_view line) {
    std::fprintf(stderr, "install-update: %.*s\n", static_cast<int>(line.size()), line.data());
}

int refuse(std::string_view why) {
    say(std::string("refused: ") + std::string(why));
    return kInstallUpdateRefused;
}

// Reads a file the caller names, once, without following a symbolic link at its end and
// without opening anything but a regular file (a FIFO would block, a device could act on open).
Result<std::string, std::string> read_untrusted_file(const std::string& path, std::size_t limit,
                                                     std::string_view what) {
    const std::string name = std::string(what) + " " + path;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return failure(name + " cannot be read: " + last_os_error().message());
    if (S_ISLNK(status.st_mode))
        return failure(name + " is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return failure(name + " is not a regular file");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP)
            return failure(name + " is a symbolic link");
        return failure(name + " cannot be read: " + last_os_error().message());
    }
    // The name may have been pointed elsewhere since the look above: what counts is what is open.
    if (::fstat(fd.get(), &status) != 0)
        return failure(name + " cannot be read: " + last_os_error().message());
    if (!S_ISREG(status.st_mode))
        return failure(name + " is not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return failure(name + " is larger than " + std::to_string(limit) + " bytes");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(name + " cannot be read: " + last_os_error().message());
        }
        if (got == 0)
            return bytes;
        // It may still be growing while it is read.
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return failure(name + " is larger than " + std::to_string(limit) + " bytes");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// A fresh folder inside the private folder holding the copy that is checked and installed;
// removed with everything in it on every way out.
class PrivateCopy {
  public:
    static Result<PrivateCopy, std::string>
    make(const std::string& private_dir, const std::string& file_name, std::string_view bytes) {
        if (::mkdir(private_dir.c_str(), 0700) != 0 && errno != EEXIST)
            return failure("the private folder " + private_dir +
                           " cannot be made: " + last_os_error().message());
        UniqueFd dir(::open(private_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!dir.valid() || ::fstat(dir.get(), &status) != 0)
            return failure("the private folder " + private_dir +
                           " cannot be opened: " + last_os_error().message());
        if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
            return failure("the private folder " + private_dir +
                           " is open to others (it must be the installer's own, mode 0700)");
        std::string folder = private_dir + "/update-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            return failure("no folder can be made in " + private_dir + ": " +
                           last_os_error().message());
        PrivateCopy copy(folder, folder + "/" + file_name);
        UniqueFd file(::open(copy.m_file.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid())
            return failure("the package cannot be copied to " + copy.m_file + ": " +
                           last_os_error().message());
        if (auto written = write_all(file.get(), bytes); !written)
            return failure("the package cannot be copied to " + copy.m_file + ": " +
                           written.error().message());
        if (::close(file.release()) != 0)
            return failure("the package cannot be copied to " + copy.m_file + ": " +
                           last_os_error().message());
        return copy;
    }

    PrivateCopy(PrivateCopy&& other) noexcept
        : m_folder(std::exchange(other.m_folder, {})), m_file(std::exchange(other.m_file, {})) {}
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    PrivateCopy& operator=(PrivateCopy&&) = delete;
    ~PrivateCopy() {
        if (m_folder.empty())
            return;
        ::unlink(m_file.c_str());
        ::rmdir(m_folder.c_str());
    }

    [[nodiscard]] const std::string& file() const { return m_file; }

  private:
    PrivateCopy(std::string folder, std::string file)
        : m_folder(std::move(folder)), m_file(std::move(file)) {}

    std::string m_folder;
    std::string m_file;
};

struct Finished {
    int exit_status = -1; // -1: ended by a signal
    std::string output;
};

// Runs `argv` (argv[0] an absolute path) with the fixed environment and no input, waits for it,
// and keeps its standard output when asked; its standard error stays the helper's.
Result<Finished, std::string> run_program(std::vector<std::string> argv, bool keep_output) {
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int out[2] = {-1, -1};
    if (keep_output && ::pipe2(out, O_CLOEXEC) != 0)
        return failure(argv.front() + " cannot be started: " + last_os_error().message());
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (keep_output)
        ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(),
                                      const_cast<char* const*>(kChildEnvironment));
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return failure(argv.front() + " cannot be started: " + OsError{started}.message());
    write_end = UniqueFd();

    Finished finished;
    if (keep_output) {
        auto output = read_all(read_end.get());
        if (output)
            finished.output = std::move(*output);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return failure(argv.front() + " cannot be waited for: " + last_os_error().message());
    }
    if (WIFEXITED(status))
        finished.exit_status = WEXITSTATUS(status);
    return finished;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PackageFields {
    std::string name;
    std::string version;
    std::string architecture;
};

Result<PackageFields, std::string> read_package_fields(const std::string& deb) {
    auto shown = run_program({"/usr/bin/dpkg-deb", "--show",
                              "--showformat=${Package}\\n${Version}\\n${Architecture}\\n", deb},
                             true);
    if (!shown)
        return failure(shown.error());
    const auto lines = lines_of(shown->output);
    if (shown->exit_status != 0 || lines.size() != 3)
        return failure(std::string("the signed file is not a Debian package"));
    return PackageFields{lines[0], lines[1], lines[2]};
}

Result<std::string, std::string> machine_architecture() {
    auto printed = run_program({"/usr/bin/dpkg", "--print-architecture"}, true);
    if (!printed)
        return failure(printed.error());
    const auto lines = lines_of(printed->output);
    if (printed->exit_status != 0 || lines.size() != 1 || lines[0].empty())
        return failure(std::string("this machine's package architecture cannot be read"));
    return lines[0];
}

// The version of `name` the package database holds, if it holds one (installed, or left
// half-way by an earlier attempt); nothing when the package is not there.
Result<std::optional<std::string>, std::string>
installed_version(const std::string& name, const std::optional<std::string>& admin_dir) {
    std::vector<std::string> argv{"/usr/bin/dpkg-query"};
    if (admin_dir)
        argv.push_back("--admindir=" + *admin_dir);
    argv.insert(argv.end(), {"--show", "--showformat=${db:Status-Status}\\n${Version}\\n", name});
    auto shown = run_program(std::move(argv), true);
    if (!shown)
        return failure(shown.error());
    if (shown->exit_status == 1)
        return std::optional<std::string>{};
    const auto lines = lines_of(shown->output);
    if (shown->exit_status != 0 || lines.size() != 2)
        return failure("the installed version of " + name + " cannot be read");
    if (lines[0] == "not-installed" || lines[0] == "config-files" || lines[1].empty())
        return std::optional<std::string>{};
    return std::optional<std::string>(lines[1]);
}

Result<bool, std::string> version_is_newer(const std::string& offered,
                                           const std::string& installed) {
    auto compared =
        run_program({"/usr/bin/dpkg", "--compare-versions", offered, "gt", installed}, false);
    if (!compared)
        return failure(compared.error());
    if (compared->exit_status == 0)
        return true;
    if (compared->exit_status == 1)
        return false;
    return failure("the versions " + offered + " and " + installed + " cannot be compared");
}

} // namespace

int run_install_update(std::span<const std::string_view> arguments,
                       const InstallUpdateSettings& settings) {
    ::umask(077);
    if (arguments.empty() || arguments.size() > 2) {
        say("usage: install-update PACKAGE.deb [SIGNATURE.minisig]");
        return kInstallUpdateUsage;
    }
    for (std::string_view argument : arguments) {
        if (!argument.starts_with('/')) {
            say("usage: install-update PACKAGE.deb [SIGNATURE.minisig] (absolute paths)");
            return kInstallUpdateUsage;
        }
    }
    if (settings.require_root && ::geteuid() != 0)
        return refuse("it installs packages and must run as root (through sudo)");

    const std::string package_path(arguments[0]);
    const std::string signature_path =
        arguments.size() == 2 ? std::string(arguments[1]) : package_path + ".minisig";

    auto key = parse_minisign_key(settings.public_key);
    if (!key)
        return refuse(key.error());
    auto signature_text = read_untrusted_file(signature_path, kMaxSignatureBytes, "the signature");
    if (!signature_text)
        return refuse(signature_text.error());
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature)
        return refuse(signature.error());
    auto package = read_untrusted_file(package_path, kMaxUpdatePackageBytes, "the package");
    if (!package)
        return refuse(package.error());

    // From here on only the private copy counts: the caller can no longer change what is
    // checked or what is installed.
    auto copy = PrivateCopy::make(settings.private_dir, settings.package_name + ".deb", *package);
    if (!copy)
        return refuse(copy.error());
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    if (auto verified = verify_minisign(*key, *signature, bytes); !verified)
        return refuse(verified.error());
    package->clear();
    package->shrink_to_fit();

    // Signed, so it is ours; these checks keep a signed package from being installed where it
    // does not belong: another of our packages, another machine's, or an older release.
    auto fields = read_package_fields(copy->file());
    if (!fields)
        return refuse(fields.error());
    if (fields->name != settings.package_name)
        return refuse("the package is " + fields->name + ", not " + settings.package_name);
    auto architecture = machine_architecture();
    if (!architecture)
        return refuse(architecture.error());
    if (fields->architecture != *architecture)
        return refuse("the package is built for " + fields->architecture + ", this machine is " +
                      *architecture);
    auto installed = installed_version(settings.package_name, settings.dpkg_admin_dir);
    if (!installed)
        return refuse(installed.error());
    if (*installed) {
        auto newer = version_is_newer(fields->version, **installed);
        if (!newer)
            return refuse(newer.error());
        if (!*newer)
            return refuse("the package's version " + fields->version +
                          " is not newer than the installed " + **installed);
    }

    std::vector<std::string> installer = settings.installer;
    installer.push_back(copy->file());
    // The package manager creates files of its own (caches, the installed program) that must get
    // the system's usual modes, not the private ones this helper keeps for its copy.
    ::umask(022);
    auto ran = run_program(std::move(installer), false);
    if (!ran) {
        say(ran.error());
        return kInstallUpdateRefused;
    }
    if (ran->exit_status != 0) {
        say(ran->exit_status < 0 ? settings.installer.front() + " was ended by a signal"
                                 : settings.installer.front() + " exited with status " +
                                       std::to_string(ran->exit_status));
        return kInstallUpdateRefused;
    }
    return kInstallUpdateDone;
}

} // namespace corvanta
