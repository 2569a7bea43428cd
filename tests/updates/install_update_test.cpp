// The update helper, the one program the till's account may run as root, against real Debian
// packages made by dpkg-deb and signed by the real minisign tool. Its build for the tests trusts
// a key made by the build and runs a recording stand-in for apt-get; everything else (reading
// the files it is handed, the private copy, the signature, the package's fields, the installed
// version) is the packaged helper's code.
#include "process.hpp"
#include "test_dir.hpp"
#include "updater/update_checker.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(INSTALL_UPDATE_FOR_TESTS) || !defined(TEST_KEY_DIR) || !defined(PRIVATE_DIR)
#error "the helper's tests need INSTALL_UPDATE_FOR_TESTS, TEST_KEY_DIR and PRIVATE_DIR"
#endif

// POSIX leaves the declaration of environ to the program; run_helper copies the environment from
// it.
extern char** environ;

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::output_of;
using testing::read_file;
using testing::TestDir;
using testing::write_file;

// The status is the exit code, or -1 when the helper did not exit by itself, for example when a
// signal ended it.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// What the stand-in for apt-get reported: its arguments, the package's hash, the owner and
// mode of the package and of its folder, and its environment.
struct Report {
    std::vector<std::string> arguments;
    std::string sha256;
    std::string file;
    std::string folder;
    std::vector<std::string> environment;
};

Report read_report(const std::string& out) {
    Report report;
    std::istringstream lines(out);
    std::string line;
    // Holds `line` by reference, so one lambda serves each line read. The key must be followed by
    // a space, and the size is compared first so that the index stays inside the line: "file 0
    // 600" gives "0 600" for the key "file", and a bare "file" gives nothing.
    auto value = [&line](std::string_view key) -> std::optional<std::string> {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    while (std::getline(lines, line)) {
        if (auto argument = value("argument"))
            report.arguments.push_back(*argument);
        else if (auto hash = value("sha256"))
            report.sha256 = *hash;
        else if (auto file = value("file"))
            report.file = *file;
        else if (auto folder = value("folder"))
            report.folder = *folder;
        else if (auto variable = value("environment"))
            report.environment.push_back(*variable);
    }
    return report;
}

// The one answer for a path the helper cannot use, whatever stands there: it tells a caller
// nothing about a path only root may look at.
std::string unusable_signature(const fs::path& path) {
    return "refused: the signature " + path.string() +
           " is not a readable minisign signature file of at most 65536 bytes\n";
}
std::string unusable_package(const fs::path& path) {
    return "refused: the package " + path.string() +
           " is not a readable file of at most 268435456 bytes that its signature signs\n";
}

// The unprivileged user sudo stands in for in these tests.
constexpr uid_t kNobody = 65534;

std::string sha256_of(const fs::path& path) {
    // Reading from standard input keeps the path out of the output, which is the hash, a space and
    // a placeholder for the name; the cut at the first space leaves the hash.
    std::string line = output_of("sha256sum < '" + path.string() + "'");
    return line.substr(0, line.find(' '));
}

class InstallUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests are the till's side: whoever runs them, through sudo or not, the helper
        // learns its caller only from what a test hands it.
        ::unsetenv("SUDO_UID");
        ::unsetenv("SUDO_GID");
        ASSERT_EQ(std::system(("minisign -G -W -p " + (m_dir.path() / "other.pub").string() +
                               " -s " + m_other_key.string() + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        m_architecture = output_of("dpkg --print-architecture");
        if (!m_architecture.empty() && m_architecture.back() == '\n')
            m_architecture.pop_back();
        ASSERT_FALSE(m_architecture.empty());
    }

    // A real Debian package with these control fields.
    fs::path make_deb(const std::string& name, const std::string& version,
                      const std::string& architecture) {
        // The stem names the folder, the package file and the payload, so packages that differ in
        // a field also differ in path and bytes.
        const std::string stem = name + "_" + version + "_" + architecture;
        const fs::path root = m_dir.path() / ("root-" + stem);
        write_file(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: " + architecture +
                                                "\nMaintainer: Tests <tests@example.test>\n"
                                                "Description: a package for the helper's tests\n");
        write_file(root / "usr/share/" / name / "payload", "payload of " + stem + "\n");
        const fs::path deb = m_dir.path() / (stem + ".deb");
        // --root-owner-group records root as the owner of the packed files without the test having
        // to be root. EXPECT is used because ASSERT returns without a value, which a function
        // returning a path cannot do.
        EXPECT_EQ(std::system(("dpkg-deb --root-owner-group -b " + root.string() + " " +
                               deb.string() + " >/dev/null")
                                  .c_str()),
                  0);
        return deb;
    }
    // Signs `file` into `file`.minisig.
    void sign(const fs::path& file, const fs::path& key,
              const std::string& comment = "corvanta-host update") {
        // -t sets the trusted comment, which the signature also covers. The ASSERT leaves this
        // function and not the calling test; a missing signature then shows up in the helper's
        // answer.
        ASSERT_EQ(std::system(("minisign -S -s " + key.string() + " -m " + file.string() + " -t '" +
                               comment + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    // The default is one step above 26.11.8, the installed version that the helper's messages
    // name, so it counts as an update.
    fs::path signed_update(const std::string& version = "26.11.9") {
        fs::path deb = make_deb("corvanta-host", version, m_architecture);
        sign(deb, m_test_key);
        return deb;
    }

    // Runs the tests' build of the helper with `arguments`; `extra_environment` is added to
    // this process's environment for it, and `groups` (when given) are its supplementary
    // groups instead of this process's.
    Ran run_helper(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extra_environment = {},
                   const std::vector<gid_t>& groups = {}) {
        const fs::path out = m_dir.path() / ("out-" + std::to_string(m_runs));
        const fs::path err = m_dir.path() / ("err-" + std::to_string(m_runs));
        ++m_runs;
        std::vector<std::string> argv{INSTALL_UPDATE_FOR_TESTS};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& argument : argv)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        std::vector<std::string> environment_text;
        for (char** variable = environ; *variable; ++variable)
            environment_text.emplace_back(*variable);
        environment_text.insert(environment_text.end(), extra_environment.begin(),
                                extra_environment.end());
        std::vector<char*> environment;
        for (auto& variable : environment_text)
            environment.push_back(variable.data());
        environment.push_back(nullptr);

        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            if (!groups.empty() && ::setgroups(groups.size(), groups.data()) != 0)
                ::_exit(126);
            ::execve(pointers[0], pointers.data(), environment.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
    }

    // Declared before the keys because members are initialised in this order and m_other_key is
    // built from its path.
    TestDir m_dir;
    // The key pair made by the build; its public half is test.pub in the same folder.
    fs::path m_test_key = fs::path(TEST_KEY_DIR) / "test.key";
    fs::path m_other_key = m_dir.path() / "other.key";
    std::string m_architecture;
    int m_runs = 0;
};

TEST_F(InstallUpdate, RefusesAnythingButANewerSignedPackageOfThisProgramHandedOverAsFiles) {
    const fs::path good = signed_update();
    const std::string good_signature = good.string() + ".minisig";
    const fs::path dir = m_dir.path();

    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> arrange;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"no arguments", [] { return std::vector<std::string>{}; }, 2, "usage: "},
        {"too many arguments",
         [&] {
             return std::vector<std::string>{good, good_signature, good_signature};
         },
         2, "usage: "},
        {"a relative path", [&] { return std::vector<std::string>{good.filename()}; }, 2,
         "usage: "},
        {"no signature",
         [&] {
             fs::path unsigned_deb = make_deb("corvanta-host", "26.11.10", m_architecture);
             return std::vector<std::string>{unsigned_deb};
         },
         1,
         unusable_signature(dir / ("corvanta-host_26.11.10_" + m_architecture + ".deb.minisig"))},
        {"a signature file that is not one",
         [&] {
             write_file(dir / "garbage.minisig", "untrusted comment: x\nnot base64\n");
             return std::vector<std::string>{good, dir / "garbage.minisig"};
         },
         1, unusable_signature(dir / "garbage.minisig")},
        {"signed by another key",
         [&] {
             fs::path deb = make_deb("corvanta-host", "26.11.11", m_architecture);
             sign(deb, m_other_key);
             return std::vector<std::string>{deb};
         },
         1, "refused: the update package was signed by another key"},
        {"package changed after signing",
         [&] {
             fs::path deb = signed_update("26.11.12");
             std::string bytes = read_file(deb);
             bytes[bytes.size() / 2] ^= 1;
             write_file(deb, bytes);
             return std::vector<std::string>{deb};
         },
         1, unusable_package(dir / ("corvanta-host_26.11.12_" + m_architecture + ".deb"))},
        {"the signature of another release",
         [&] {
             fs::path other = signed_update("26.11.13");
             return std::vector<std::string>{good, other.string() + ".minisig"};
         },
         1, unusable_package(good)},
        {"trusted comment changed",
         [&] {
             fs::path deb = make_deb("corvanta-host", "26.11.14", m_architecture);
             sign(deb, m_test_key, "corvanta-host 26.11.14");
             std::string signature = read_file(deb.string() + ".minisig");
             signature.replace(signature.find("26.11.14"), 8, "26.99.99");
             write_file(deb.string() + ".minisig", signature);
             return std::vector<std::string>{deb};
         },
         1, "refused: the update signature's trusted comment does not verify"},
        {"another package, signed",
         [&] {
             fs::path deb = make_deb("corvanta-tools", "26.11.9", m_architecture);
             sign(deb, m_test_key);
             return std::vector<std::string>{deb};
         },
         1, "refused: the package is corvanta-tools, not corvanta-host"},
        {"another machine's package, signed",
         [&] {
             const std::string foreign = m_architecture == "arm64" ? "amd64" : "arm64";
             fs::path deb = make_deb("corvanta-host", "26.11.9", foreign);
             sign(deb, m_test_key);
             return std::vector<std::string>{deb};
         },
         1, "refused: the package is built for "},
        {"the installed release again",
         [&] { return std::vector<std::string>{signed_update("26.11.8")}; }, 1,
         "refused: the package's version 26.11.8 is not newer than the installed 26.11.8"},
        {"an older release", [&] { return std::vector<std::string>{signed_update("26.9.0")}; }, 1,
         "refused: the package's version 26.9.0 is not newer than the installed 26.11.8"},
        {"a signed file that is not a package",
         [&] {
             write_file(dir / "script.deb", "#!/bin/sh\nrm -rf /\n");
             sign(dir / "script.deb", m_test_key);
             return std::vector<std::string>{dir / "script.deb"};
         },
         1, "refused: the signed file is not a Debian package"},
        {"package path is a symbolic link",
         [&] {
             fs::create_symlink(good, dir / "link.deb");
             return std::vector<std::string>{dir / "link.deb", good_signature};
         },
         1, unusable_package(dir / "link.deb")},
        {"signature path is a symbolic link",
         [&] {
             fs::create_symlink(good_signature, dir / "link.minisig");
             return std::vector<std::string>{good, dir / "link.minisig"};
         },
         1, unusable_signature(dir / "link.minisig")},
        {"package is a folder",
         [&] {
             fs::create_directory(dir / "folder.deb");
             return std::vector<std::string>{dir / "folder.deb", good_signature};
         },
         1, unusable_package(dir / "folder.deb")},
        {"package is a FIFO that nobody writes",
         [&] {
             EXPECT_EQ(::mkfifo((dir / "fifo.deb").c_str(), 0600), 0);
             return std::vector<std::string>{dir / "fifo.deb", good_signature};
         },
         1, unusable_package(dir / "fifo.deb")},
        {"package is a device",
         [&] {
             return std::vector<std::string>{"/dev/zero", good_signature};
         },
         1, unusable_package("/dev/zero")},
        {"package missing",
         [&] {
             return std::vector<std::string>{dir / "gone.deb", good_signature};
         },
         1, unusable_package(dir / "gone.deb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_helper(c.arrange());
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find("install-update: " + c.error), std::string::npos) << ran.err;
        EXPECT_TRUE(read_report(ran.out).arguments.empty()) << "the installer ran:\n" << ran.out;
    }
}

// What happened to a file or folder while it was watched (the events in `mask`): for a folder
// the names of the entries concerned, for a file an empty name per event.
class Watch {
  public:
    Watch(const fs::path& path, std::uint32_t mask)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, path.c_str(), mask), 0);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { ::close(m_fd); }

    std::vector<std::string> seen() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return names;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names.emplace_back(event->len ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int m_fd;
};

// Root writes nothing into its cache for a package it has not verified: another key's is
// refused before it is opened, one over the limit before it is read, and a package whose bytes
// are not the signed ones before any copy is made.
TEST_F(InstallUpdate, WritesNothingIntoItsFolderBeforeThePackageVerifies) {
    fs::create_directories(PRIVATE_DIR);
    ASSERT_EQ(::chmod(PRIVATE_DIR, 0700), 0);
    const fs::path dir = m_dir.path();
    // Sparse: larger than the limit, and nothing on disk.
    const auto oversized = [&](const std::string& name) {
        const fs::path file = dir / name;
        write_file(file, "x");
        fs::resize_file(file, 256u * 1024 * 1024 + 1);
        return file;
    };
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"another key's package, larger than the limit",
         [&] {
             const fs::path big = oversized("foreign.deb");
             sign(big, m_other_key);
             return std::vector<std::string>{big};
         },
         "refused: the update package was signed by another key"},
        {"a package larger than the limit, its signature ours",
         [&] {
             const fs::path big = oversized("big.deb");
             fs::copy_file(signed_update("26.11.20").string() + ".minisig",
                           big.string() + ".minisig");
             return std::vector<std::string>{big};
         },
         unusable_package(dir / "big.deb")},
        {"a package whose bytes are not the signed ones",
         [&] {
             const fs::path deb = signed_update("26.11.21");
             std::string bytes = read_file(deb);
             bytes[bytes.size() / 3] ^= 1;
             write_file(deb, bytes);
             return std::vector<std::string>{deb};
         },
         unusable_package(dir / ("corvanta-host_26.11.21_" + m_architecture + ".deb"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arguments = c.arrange();
        Watch watch(PRIVATE_DIR, IN_CREATE | IN_MOVED_TO);
        const Ran ran = run_helper(arguments);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find("install-update: " + c.error), std::string::npos) << ran.err;
        EXPECT_EQ(watch.seen(), std::vector<std::string>{}) << "written into the private folder";
        EXPECT_TRUE(read_report(ran.out).arguments.empty()) << ran.out;
    }
}

// Whatever stands at a path the helper cannot use, including a file only root may read, it
// answers exactly as for a path where nothing is: the answer tells nothing of what is there
// or how large it is.
TEST_F(InstallUpdate, APathItCannotUseIsAnsweredAsOneWhereNothingIs) {
    const fs::path good = signed_update("26.11.22");
    const std::string good_signature = good.string() + ".minisig";
    const fs::path dir = m_dir.path();
    // The helper runs as root: a file only its user may read stands for a root-only one.
    const fs::path closed = dir / "closed";
    fs::create_directory(closed);
    write_file(closed / "secret", "root:$6$not-for-the-till:19000:0:99999:7:::\n");
    ASSERT_EQ(::chmod((closed / "secret").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    write_file(closed / "large", "x");
    fs::resize_file(closed / "large", 256u * 1024 * 1024 + 1);
    fs::create_directory(closed / "folder");
    ASSERT_EQ(::mkfifo((closed / "fifo").c_str(), 0600), 0);
    fs::create_symlink(closed / "secret", closed / "link");
    const std::vector<fs::path> probes = {closed / "secret", closed / "large", closed / "folder",
                                          closed / "fifo",   closed / "link",  "/dev/zero"};

    // Run by root itself, and through sudo by a user who may not enter the folder.
    const std::vector<std::vector<std::string>> callers = {
        {}, {"SUDO_UID=" + std::to_string(kNobody), "SUDO_GID=" + std::to_string(kNobody)}};
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.empty() ? "root" : caller.front());
        // The answer with the path given taken out.
        const auto answer = [&](const std::vector<std::string>& arguments, const fs::path& probe) {
            const Ran ran = run_helper(arguments, caller);
            EXPECT_EQ(ran.status, 1) << ran.err;
            std::string text = ran.err;
            for (auto at = text.find(probe.string()); at != std::string::npos;
                 at = text.find(probe.string()))
                text.replace(at, probe.string().size(), "PATH");
            return text;
        };
        const fs::path missing = closed / "missing";
        const std::string missing_package = answer({missing, good_signature}, missing);
        const std::string missing_signature = answer({good, missing}, missing);
        EXPECT_EQ(missing_package, "install-update: " + unusable_package("PATH"))
            << missing_package;
        EXPECT_EQ(missing_signature, "install-update: " + unusable_signature("PATH"))
            << missing_signature;
        for (const auto& probe : probes) {
            SCOPED_TRACE(probe.string());
            EXPECT_EQ(answer({probe, good_signature}, probe), missing_package) << "as the package";
            EXPECT_EQ(answer({good, probe}, probe), missing_signature) << "as the signature";
        }
    }
}

// Through sudo, the helper opens what it is handed as the user who handed it: a file that user
// may not read is refused as a missing one without root ever opening it (its size or contents
// cannot show in the answer or its time), root's own supplementary groups lend the caller
// nothing, and what the caller may read is still checked and installed.
TEST_F(InstallUpdate, OpensWhatItIsHandedAsTheUserSudoRanItFor) {
    const std::vector<std::string> as_nobody = {"SUDO_UID=" + std::to_string(kNobody),
                                                "SUDO_GID=" + std::to_string(kNobody)};
    const fs::path dir = m_dir.path();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const fs::path deb = signed_update("26.11.30");
    const std::string signed_hash = sha256_of(deb);
    const fs::path signature = deb.string() + ".minisig";
    // Readable by a group root's process is in, not by the caller's user or group.
    constexpr gid_t kShopGroup = 4242;

    // Staged as the host stages it: the caller's files in the caller's 0700 folder.
    const fs::path staged = dir / "staged";
    fs::create_directory(staged);
    fs::copy_file(deb, staged / "update.deb");
    fs::copy_file(signature, staged / "update.deb.minisig");
    for (const fs::path& path : {staged, staged / "update.deb", staged / "update.deb.minisig"})
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    ASSERT_EQ(::chmod(staged.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((staged / "update.deb").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((staged / "update.deb.minisig").c_str(), 0600), 0);
    {
        const Ran ran = run_helper({staged / "update.deb"}, as_nobody);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const Report report = read_report(ran.out);
        ASSERT_EQ(report.arguments.size(), 4u) << ran.out;
        EXPECT_EQ(report.sha256, signed_hash);
        // Root again after the opens: the copy and its folder are root's.
        EXPECT_EQ(report.file, "0 600");
        EXPECT_EQ(report.folder, "0 700");
    }

    // A signed, newer package that root alone may read: root would install it.
    const auto closed_copy = [&](const fs::path& from, const std::string& name, uid_t owner,
                                 gid_t group, mode_t mode) {
        const fs::path file = dir / name;
        fs::copy_file(from, file);
        EXPECT_EQ(::chown(file.c_str(), owner, group), 0);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return file;
    };
    const fs::path root_deb = closed_copy(deb, "root-only.deb", 0, 0, 0600);
    const fs::path root_signature = closed_copy(signature, "root-only.minisig", 0, 0, 0600);
    const fs::path shop_deb = closed_copy(deb, "shop.deb", 0, kShopGroup, 0640);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        fs::path closed;
        std::string error;
    };
    const Case cases[] = {
        {"the package root's", {root_deb, signature}, root_deb, unusable_package(root_deb)},
        {"the signature root's",
         {deb, root_signature},
         root_signature,
         unusable_signature(root_signature)},
        {"the package its group's", {shop_deb, signature}, shop_deb, unusable_package(shop_deb)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Watch opened(c.closed, IN_OPEN | IN_ACCESS);
            const Ran ran = run_helper(c.arguments, as_nobody, {0, kShopGroup});
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_EQ(ran.err, "install-update: " + c.error);
            EXPECT_EQ(opened.seen(), std::vector<std::string>{}) << "opened for the caller";
            EXPECT_TRUE(read_report(ran.out).arguments.empty()) << ran.out;
        }
        // Root running it itself reads it: the watch sees an open, and the update installs.
        Watch opened(c.closed, IN_OPEN);
        const Ran ran = run_helper(c.arguments, {}, {0, kShopGroup});
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_FALSE(opened.seen().empty()) << "root did not open it";
        EXPECT_EQ(read_report(ran.out).sha256, signed_hash) << ran.out;
    }
}

// A caller sudo did not name in full, or by something other than numbers, is not guessed at:
// nothing is opened, as root or as anyone.
TEST_F(InstallUpdate, RefusesACallerItCannotName) {
    const fs::path deb = signed_update("26.11.31");
    const fs::path signature = deb.string() + ".minisig";
    const std::string nobody = std::to_string(kNobody);
    struct Case {
        std::optional<std::string> uid;
        std::optional<std::string> gid;
    };
    const Case cases[] = {
        {nobody, std::nullopt}, {std::nullopt, nobody}, {"", nobody},           {"nobody", nobody},
        {"-1", nobody},         {"+65534", nobody},     {" 65534", nobody},     {"65534 ", nobody},
        {"0x10", nobody},       {"4294967295", nobody}, {"4294967296", nobody}, {nobody, "65534x"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment;
        if (c.uid)
            environment.push_back("SUDO_UID=" + *c.uid);
        if (c.gid)
            environment.push_back("SUDO_GID=" + *c.gid);
        SCOPED_TRACE(::testing::PrintToString(environment));
        Watch opened(deb, IN_OPEN);
        Watch signature_opened(signature, IN_OPEN);
        const Ran ran = run_helper({deb}, environment);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(ran.err, "install-update: refused: the caller's user and group (SUDO_UID and "
                           "SUDO_GID) are not both numeric ids\n");
        EXPECT_EQ(opened.seen(), std::vector<std::string>{});
        EXPECT_EQ(signature_opened.seen(), std::vector<std::string>{});
        EXPECT_TRUE(read_report(ran.out).arguments.empty()) << ran.out;
    }
}

// The installer receives a copy that only the helper's user can reach, with exactly the bytes
// that were signed, and an environment of the helper's own; the copy is gone afterwards.
TEST_F(InstallUpdate, HandsItsOwnCheckedCopyToTheInstaller) {
    const fs::path deb = signed_update("26.11.10"); // newer than 26.11.8 as a number, not as text
    const std::string signed_hash = sha256_of(deb);
    const std::string owner = std::to_string(::geteuid());
    const std::vector<std::vector<std::string>> calls = {
        {deb, deb.string() + ".minisig"}, {deb}, // the signature beside the package
    };
    for (const auto& arguments : calls) {
        SCOPED_TRACE(arguments.size());
        const Ran ran = run_helper(arguments, {"CORVANTA_LEAK_PROBE=from-the-caller"});
        ASSERT_EQ(ran.status, 0) << ran.err;
        const Report report = read_report(ran.out);
        ASSERT_EQ(report.arguments.size(), 4u) << ran.out;
        EXPECT_EQ(std::vector<std::string>(report.arguments.begin(), report.arguments.begin() + 3),
                  (std::vector<std::string>{"install", "-y", "--no-install-recommends"}));
        const fs::path copy = report.arguments[3];
        EXPECT_EQ(copy.parent_path().parent_path(), fs::path(PRIVATE_DIR)) << copy;
        EXPECT_EQ(copy.extension(), ".deb");
        EXPECT_EQ(report.sha256, signed_hash);
        EXPECT_EQ(report.file, owner + " 600");
        EXPECT_EQ(report.folder, owner + " 700");
        struct stat private_dir {};
        ASSERT_EQ(::stat(PRIVATE_DIR, &private_dir), 0);
        EXPECT_EQ(private_dir.st_mode & 0777, 0700u);
        for (const auto& variable : report.environment)
            EXPECT_FALSE(variable.starts_with("CORVANTA_LEAK_PROBE")) << variable;
        EXPECT_NE(std::find(report.environment.begin(), report.environment.end(),
                            "PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                  report.environment.end());
        EXPECT_FALSE(fs::exists(copy.parent_path())) << "the private copy was left behind";
    }
}

// A private folder that others may enter is not private: the helper installs nothing from it.
TEST_F(InstallUpdate, RefusesAPrivateFolderOthersMayEnter) {
    const fs::path deb = signed_update();
    // The folder may not exist yet when this test runs first or alone.
    fs::create_directories(PRIVATE_DIR);
    // An explicit chmod, since create_directories leaves the mode of an existing folder alone and
    // the umask shapes that of a new one.
    ASSERT_EQ(::chmod(PRIVATE_DIR, 0755), 0);
    const Ran ran = run_helper({deb});
    // Put back before the checks: PRIVATE_DIR is one fixed path shared by these tests, and a
    // folder left at 0755 would make the helper refuse in the others.
    ASSERT_EQ(::chmod(PRIVATE_DIR, 0700), 0);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("install-update: refused: the private folder " PRIVATE_DIR
                           " is open to others"),
              std::string::npos)
        << ran.err;
    EXPECT_TRUE(read_report(ran.out).arguments.empty()) << ran.out;
}

// The host's exit hook and the helper agree: what the host stages (the package and its
// signature file) is what the helper accepts and installs.
TEST_F(InstallUpdate, TheHostsStagedUpdateReachesTheInstallerThroughTheHelper) {
    const fs::path deb = signed_update("26.12.0");
    // The test starts no server at this address: install() is handed the package's bytes directly.
    // The last entry is the helper's command, here the tests' build, and the key is the public
    // half of the one that signs the package.
    auto checker = HttpUpdateChecker::create({"http://127.0.0.1:9/native/updates/prod/desktop.json",
                                              "26.11.8",
                                              read_file(fs::path(TEST_KEY_DIR) / "test.pub"),
                                              {INSTALL_UPDATE_FOR_TESTS}});
    ASSERT_TRUE(checker) << checker.error();
    ReleaseInfo release;
    release.version = "26.12.0";
    // The release carries the whole .minisig file as base64; -w0 keeps it on one line.
    release.signature = output_of("base64 -w0 " + deb.string() + ".minisig");
    const std::string bytes = read_file(deb);
    // An empty runtime folder of the test's own, so that anything still in it at the end was left
    // by the host.
    const fs::path runtime = m_dir.path() / "run";
    fs::create_directories(runtime);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> restore =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // The helper tells on the host's standard output.
    const fs::path out = m_dir.path() / "host-out";
    // Text still in stdio's buffer would otherwise be written to host-out after the switch and mix
    // with the helper's report.
    std::fflush(stdout);
    // Keeps the real standard output open under another number, so it can be put back after the
    // install.
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_fd, STDOUT_FILENO);
    ::close(out_fd);
    auto installed = (*checker)->install(
        release, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    // Output and environment are restored before the first ASSERT that follows, because a failed
    // one returns from the test at once. A variable that was not set is removed again, not left
    // empty.
    if (restore)
        ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    ASSERT_TRUE(installed) << installed.error();
    const Report report = read_report(read_file(out));
    ASSERT_EQ(report.arguments.size(), 4u) << read_file(out);
    // The bytes went from the host to a staged file, then to the helper's private copy; the same
    // hash at the end shows that no step changed them.
    EXPECT_EQ(report.sha256, sha256_of(deb));
    EXPECT_TRUE(fs::is_empty(runtime)) << "the host's staged files were left behind";
}

} // namespace
} // namespace corvanta
