#include "updater/install_update.hpp"

#include "core/log.hpp"
#include "core/result.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/process.hpp"
#include "updater/minisign.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace corvanta {

namespace {

// 64 KiB, or 65536 bytes: the read limit for the signature file, apart from the far larger one for
// packages.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// What every program it starts sees instead of the caller's environment.
constexpr const char* kChildEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                             "DEBIAN_FRONTEND=noninteractive", nullptr};

// Paths come from the caller and package fields from the package: a line is made printable, so
// that nothing in them forges another line of the host's log.
void say(std::string_view line) {
    const std::string shown = printable(line, 2048);
    std::fprintf(stderr, "install-update: %s\n", shown.c_str());
}

// Returns the status as well as printing the reason, so a failed check can leave
// run_install_update with a single return statement.
int refuse(std::string_view why) {
    say(std::string("refused: ") + std::string(why));
    return kInstallUpdateRefused;
}

// The caller names the files, and root may read what the caller may not: whatever stands at a
// path the helper cannot use (nothing, a link, a folder, a device, a file too large, bytes that
// are not the signed ones), it says the same words, so that its answer tells nothing of a path
// the caller could not look at itself.
std::string unusable_signature(const std::string& path) {
    return "the signature " + path + " is not a readable minisign signature file of at most " +
           std::to_string(kMaxSignatureBytes) + " bytes";
}
std::string unusable_package(const std::string& path) {
    return "the package " + path + " is not a readable file of at most " +
           std::to_string(kMaxUpdatePackageBytes) + " bytes that its signature signs";
}

// A user or group id as sudo writes it: decimal digits and nothing else, never the "no id" value.
template <typename Id> std::optional<Id> id_from(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9')
        return std::nullopt;
    const std::string_view digits(text);
    Id id{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        id == std::numeric_limits<Id>::max())
        return std::nullopt;
    return id;
}

// Whose permissions the handed files are opened with: the user sudo ran the helper for. With
// neither variable set (root runs it itself) the files are opened as root; with one missing or
// not a number nothing is opened at all.
Result<std::optional<UserIds>, std::string> caller_ids() {
    const char* uid = std::getenv("SUDO_UID");
    const char* gid = std::getenv("SUDO_GID");
    if (uid == nullptr && gid == nullptr)
        return std::optional<UserIds>{};
    const auto user = id_from<uid_t>(uid);
    const auto group = id_from<gid_t>(gid);
    if (!user || !group)
        return failure(std::string("the caller's user and group (SUDO_UID and SUDO_GID) are not "
                                   "both numeric ids"));
    return std::optional<UserIds>(UserIds{*user, *group});
}

// Opens a file the caller handed over with the caller's own permissions, not root's: root
// never reads for the caller what the caller may not read, and a path the caller cannot open
// is refused at once, as one where nothing is, before anything of it is read. Only the open is
// the caller's; the reading is done as root, from the open file.
Result<UniqueFd, std::string> open_handed_file(const std::optional<UserIds>& caller,
                                               const std::string& path,
                                               const std::string& unusable) {
    if (!caller) {
        auto opened = open_regular_file(path);
        if (!opened)
            return failure(unusable);
        return std::move(*opened);
    }
    Result<UniqueFd, RegularFileFailure> opened =
        failure(RegularFileFailure{RegularFileFailure::Kind::Unreadable, {}});
    auto switched = with_permissions_of(*caller, [&] { opened = open_regular_file(path); });
    if (!switched)
        return failure("the files cannot be opened as the caller: " + switched.error().message());
    if (!opened)
        return failure(unusable);
    return std::move(*opened);
}

// A fresh folder inside the private folder holding the copy that is checked and installed;
// removed with everything in it on every way out.
class PrivateCopy {
  public:
    // Makes the private folder if needed, then checks it even when it was already there, because
    // an existing folder may belong to someone else or be open to others. Only after that is a
    // uniquely named folder made inside it, so two runs do not share a copy.
    static Result<PrivateCopy, std::string>
    make(const std::string& private_dir, const std::string& file_name, std::string_view bytes) {
        if (auto made = make_folder_unless_present(private_dir); !made)
            return failure("the private folder " + private_dir +
                           " cannot be made: " + made.error().message());
        auto own = is_private_folder(private_dir);
        if (!own)
            return failure("the private folder " + private_dir +
                           " cannot be opened: " + own.error().message());
        if (!*own)
            return failure("the private folder " + private_dir +
                           " is open to others (it must be the installer's own, mode 0700)");
        auto folder = make_unique_folder(private_dir + "/update-");
        if (!folder)
            return failure("no folder can be made in " + private_dir + ": " +
                           folder.error().message());
        // The object takes charge of the new folder before the file is written, so a failed write
        // still removes the folder through the destructor.
        PrivateCopy copy(*folder, *folder + "/" + file_name);
        if (auto written = write_new_private_file(copy.m_file, bytes); !written)
            return failure("the package cannot be copied to " + copy.m_file + ": " +
                           written.error().message());
        return copy;
    }

    // std::exchange leaves the source's strings empty, which a plain string move does not promise.
    // The destructor relies on it: otherwise the moved-from object would delete the folder its
    // successor still uses.
    PrivateCopy(PrivateCopy&& other) noexcept
        : m_folder(std::exchange(other.m_folder, {})), m_file(std::exchange(other.m_file, {})) {}
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    // Assigning over a live object would first have to remove the folder it already owns, so only
    // move construction is offered.
    PrivateCopy& operator=(PrivateCopy&&) = delete;
    ~PrivateCopy() {
        if (m_folder.empty())
            return;
        // The error_code overloads keep the destructor from throwing. The file goes first because
        // remove deletes a directory only when it is empty.
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
        std::filesystem::remove(m_folder, ignored);
    }

    [[nodiscard]] const std::string& file() const { return m_file; }

  private:
    PrivateCopy(std::string folder, std::string file)
        : m_folder(std::move(folder)), m_file(std::move(file)) {}

    // Empty means this object owns nothing and has nothing to remove.
    std::string m_folder;
    std::string m_file;
};

struct Finished {
    int exit_status = -1; // -1: ended by a signal
    std::string output;
};

// Runs `argv` (argv[0] an absolute path) with the fixed environment and no input, waits for it,
// and keeps its standard output when asked; its standard error stays the helper's.
Result<Finished, std::string> run_tool(std::vector<std::string> argv, bool keep_output) {
    // Copied before argv is moved into run_program, since the error texts below still need the
    // name.
    const std::string program = argv.front();
    ProgramOptions options;
    options.environment = kChildEnvironment;
    options.input_from_null = true;
    options.keep_output = keep_output;
    auto ran = run_program(std::move(argv), options);
    if (!ran)
        return failure(program +
                       (ran.error().step == ProgramFailure::Step::Start
                            ? " cannot be started: "
                            : " cannot be waited for: ") +
                       ran.error().error.message());
    // No exit status means a signal ended the program, and -1 stands for that. Real exit statuses
    // are not negative, so callers that compare with 0 or 1 treat a signal as a failure.
    return Finished{ran->exit_status.value_or(-1), std::move(ran->output)};
}

// Splits at each newline; a final newline adds no empty last entry, while empty lines in between
// are kept. "a\n\nb\n" gives "a", "" and "b". The callers count on this when they compare the
// number of lines with the number of fields they asked for.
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

// Must run only on a copy whose signature has been verified, because dpkg-deb parses the file's
// contents. The doubled backslashes pass a literal \n to dpkg-deb, which prints the newline
// itself; no shell expands the ${...} fields.
Result<PackageFields, std::string> read_package_fields(const std::string& deb) {
    TRY_ASSIGN(const Finished shown,
               run_tool({"/usr/bin/dpkg-deb", "--show",
                         "--showformat=${Package}\\n${Version}\\n${Architecture}\\n", deb},
                        true));
    const auto lines = lines_of(shown.output);
    if (shown.exit_status != 0 || lines.size() != 3)
        return failure(std::string("the signed file is not a Debian package"));
    // The order follows the format string above: "demo\n2.1.0\namd64\n" gives name "demo", version
    // "2.1.0" and architecture "amd64".
    return PackageFields{lines[0], lines[1], lines[2]};
}

Result<std::string, std::string> machine_architecture() {
    TRY_ASSIGN(const Finished printed, run_tool({"/usr/bin/dpkg", "--print-architecture"}, true));
    const auto lines = lines_of(printed.output);
    if (printed.exit_status != 0 || lines.size() != 1 || lines[0].empty())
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
    TRY_ASSIGN(const Finished shown, run_tool(std::move(argv), true));
    // dpkg-query exits with 1 when it finds no such package, which is a normal first installation.
    // The test has to come before the general one below, which turns other non-zero statuses into
    // failures.
    if (shown.exit_status == 1)
        return std::optional<std::string>{};
    const auto lines = lines_of(shown.output);
    if (shown.exit_status != 0 || lines.size() != 2)
        return failure("the installed version of " + name + " cannot be read");
    // A removed package can still have an entry in the database, for example with only its
    // configuration files left. It counts as absent, so its old version does not limit what may be
    // installed.
    if (lines[0] == "not-installed" || lines[0] == "config-files" || lines[1].empty())
        return std::optional<std::string>{};
    return std::optional<std::string>(lines[1]);
}

// Leaves the comparison to dpkg because Debian versions do not sort as text: 1.10.0 is newer than
// 1.9.0, though a string comparison says otherwise. Status 0 means newer and 1 means equal or
// older; anything else, a signal included, is an error and not a "no".
Result<bool, std::string> version_is_newer(const std::string& offered,
                                           const std::string& installed) {
    TRY_ASSIGN(const Finished compared,
               run_tool({"/usr/bin/dpkg", "--compare-versions", offered, "gt", installed}, false));
    if (compared.exit_status == 0)
        return true;
    if (compared.exit_status == 1)
        return false;
    return failure("the versions " + offered + " and " + installed + " cannot be compared");
}

} // namespace

int run_install_update(std::span<const std::string_view> arguments,
                       const InstallUpdateSettings& settings) {
    set_creation_mask(077);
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
    if (settings.require_root && !running_as_root())
        return refuse("it installs packages and must run as root (through sudo)");

    const std::string package_path(arguments[0]);
    const std::string signature_path =
        arguments.size() == 2 ? std::string(arguments[1]) : package_path + ".minisig";

    const auto caller = caller_ids();
    if (!caller)
        return refuse(caller.error());

    auto key = parse_minisign_key(settings.public_key);
    if (!key)
        return refuse(key.error());
    auto signature_file =
        open_handed_file(*caller, signature_path, unusable_signature(signature_path));
    if (!signature_file)
        return refuse(signature_file.error());
    auto signature_text = read_regular_file(*signature_file, kMaxSignatureBytes);
    if (!signature_text)
        return refuse(unusable_signature(signature_path));
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature)
        return refuse(unusable_signature(signature_path));
    // Another key's signature, or a trusted comment it does not bind, is refused before the
    // package is opened.
    if (auto ours = check_signing_key(*key, *signature); !ours)
        return refuse(ours.error());
    if (auto bound = verify_trusted_comment(*key, *signature); !bound)
        return refuse(bound.error());

    // The package is opened as the caller and read once, from that open file, into the helper's own
    // memory (a file larger than the limit before the first byte is read, or once it grows past
    // it), and verified there. Only verified bytes are written, into the private copy, and only
    // that copy is installed: nothing unverified lands in the private folder, and the caller, who
    // may rewrite the file at any moment, cannot change what was verified or what is
    // installed.
    auto package_file = open_handed_file(*caller, package_path, unusable_package(package_path));
    if (!package_file)
        return refuse(package_file.error());
    auto package = read_regular_file(*package_file, kMaxUpdatePackageBytes);
    if (!package)
        return refuse(unusable_package(package_path));
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    if (!verify_minisign(*key, *signature, bytes))
        return refuse(unusable_package(package_path));
    auto copy = PrivateCopy::make(settings.private_dir, settings.package_name + ".deb", *package);
    if (!copy)
        return refuse(copy.error());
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
    set_creation_mask(022);
    auto ran = run_tool(std::move(installer), false);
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

// Skips the program's name in argv[0]. With argc of 0 or 1 the list stays empty and the other
// overload answers with the usage text.
int run_install_update(int argc, char** argv, const InstallUpdateSettings& settings) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return run_install_update(arguments, settings);
}

} // namespace corvanta
