// The updater against a local update server, with packages signed by the real minisign tool
// under a key each test makes, and a recording installer.
#include "commands/app_info.hpp"
#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "platform/fake/fake_paths.hpp"
#include "process.hpp"
#include "run_task.hpp"
#include "test_dir.hpp"
#include "theme/theme.hpp"
#include "updater/http_fetch.hpp"
#include "updater/installer_launch.hpp"
#include "updater/update_checker.hpp"
#include "updater/update_task.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef UPDATE_SERVER_SCRIPT
#error "UPDATE_SERVER_SCRIPT must name the test server"
#endif

namespace corvanta {
namespace {

using testing::output_of;
using testing::read_file;
using testing::run_task;
using testing::TestDir;

// The temporary stream is closed at the end of the statement, so the bytes can be read by the
// server or by minisign on the very next line. An existing file is emptied first and keeps its
// mode, which lets tests rewrite m_installer without another chmod. The parent folder must exist
// already.
void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The -w0 option keeps base64 from wrapping its output, so the text fits inside a JSON string in
// publish() and serves as the checker's key.
std::string base64_file(const std::filesystem::path& path) {
    std::string text = output_of("base64 -w0 " + path.string());
    return text;
}

// Each test gets a fresh folder, two key pairs, a local server, a recording installer and a
// checker that believes it runs 26.11.8. A test publishes files below m_site, runs cycle(), and
// then looks at m_log, m_slot, the app info or the server's counts. Published files and server
// counts live on between the cases of one test, so table-driven tests clean up or compare
// differences.
class Updates : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(m_site);
        // The -W option makes a key without a password, so neither this command nor the later
        // signing in publish() stops to ask for one.
        ASSERT_EQ(std::system(("minisign -G -W -p " + (m_dir.path() / "k.pub").string() + " -s " +
                               (m_dir.path() / "k.key").string() + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        // The checker is not told of this second key. Packages signed with it have a well-formed
        // signature that must still be refused.
        ASSERT_EQ(std::system(("minisign -G -W -p " + (m_dir.path() / "other.pub").string() +
                               " -s " + (m_dir.path() / "other.key").string() + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        // The server has to run before make_checker(), because the manifest address contains the
        // port that start_server() learns.
        start_server();
        // The script appends each argument on a line of its own, so one call with a package and a
        // signature adds two lines to "installs". It also copies both files, because the folder
        // they wait in is gone once the installation is over.
        write(m_installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                               (m_dir.path() / "installs").string() + "'\ncp \"$1\" '" +
                               (m_dir.path() / "installed.deb").string() + "'\ncp \"$2\" '" +
                               (m_dir.path() / "installed.minisig").string() + "'\n");
        ::chmod(m_installer.c_str(), 0755);
        // This comes after the keys, the server and the installer, since the checker's settings
        // are built from all three.
        m_checker = make_checker();
        ASSERT_TRUE(m_checker);
    }

    // Returns null after recording a failure, so callers assert on the result before using it.
    // 26.11.8 is the running version that published versions are compared with.
    std::shared_ptr<UpdateChecker> make_checker() {
        auto checker = HttpUpdateChecker::create({base() + "/native/updates/prod/desktop.json",
                                                  "26.11.8",
                                                  base64_file(m_dir.path() / "k.pub"),
                                                  {m_installer.string()}});
        // ASSERT_TRUE cannot be used here, because it returns without a value and this method has
        // one to return. The check below does the early return instead.
        EXPECT_TRUE(checker) << checker.error();
        if (!checker)
            return nullptr;
        return std::move(*checker);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, and m_server may then still
        // be -1. Passing -1 to kill would signal every process this user may signal, hence the
        // test for a positive pid.
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
        // Waiting after the signal reaps the child, so no zombie is left for the rest of the test
        // run.
        for (const pid_t pid : m_other_servers) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Another server on the same site folder (`extra` goes after the folder); its port.
    int start_other_server(const std::vector<std::string>& extra = {}) {
        // Both servers read the same site folder, so one publish() serves both. Their counts are
        // separate, which lets a test tell which of them was asked.
        std::vector<std::string> argv{"python3", UPDATE_SERVER_SCRIPT, m_site.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto [pid, port] = testing::spawn_until_first_line(argv);
        // The pid is stored before the port is parsed, so TearDown still ends the server if
        // std::stoi throws.
        m_other_servers.push_back(pid);
        return std::stoi(port);
    }

    // What the server at `server` saw of `path`: "counts" (requests), "served" (whole answers)
    // or "sent" (body bytes written).
    long long seen(const std::string& server, const char* table, const std::string& path) {
        // A path the server has no entry for reads as 0. Certificate checks are turned off for
        // this query because a TLS server here uses a certificate the test signed itself.
        // std::stoll stops at the newline that print adds.
        return std::stoll(output_of(
            "python3 -c \"import json,ssl,urllib.request;print(json.load(urllib.request.urlopen('" +
            server + "/__counts',context=ssl._create_unverified_context()))['" + table +
            "'].get('" + path + "',0))\""));
    }

    // A checker whose rules are `adjust`ed.
    std::shared_ptr<UpdateChecker> make_checker(const std::string& manifest_url,
                                                std::function<void(UpdateCheckerConfig&)> adjust) {
        // Starts from the same values as make_checker() without arguments, so a test states just
        // what differs. adjust runs before create(), which therefore sees the final settings.
        UpdateCheckerConfig config{
            manifest_url, "26.11.8", base64_file(m_dir.path() / "k.pub"), {m_installer.string()}};
        adjust(config);
        auto checker = HttpUpdateChecker::create(std::move(config));
        EXPECT_TRUE(checker) << checker.error();
        if (!checker)
            return nullptr;
        return std::move(*checker);
    }

    // No port is passed in; the first line the server prints is read as the port it listens on.
    void start_server() {
        auto [pid, port] =
            testing::spawn_until_first_line({"python3", UPDATE_SERVER_SCRIPT, m_site.string()});
        m_server = pid;
        m_port = std::stoi(port);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Publishes `version` with a package signed by `key` ("k" or "other"); `tamper` may change
    // the signature text or the bytes served after signing.
    void publish(const std::string& version, const std::string& key = "k",
                 std::function<void(std::string&, std::string&)> tamper = nullptr) {
        const std::string name = "corvanta-host_" + version + "_amd64.deb";
        // The contents are plain text, not a real Debian package, as the recording installer just
        // copies them. For 26.11.9 they are 18 + 3000 = 3018 bytes, long enough for a test to cut
        // them short. The version in the text makes the bytes of two versions differ.
        std::string package = "package of " + version + std::string(3000, 'x');
        // Beside the manifest: package addresses are relative to it.
        std::filesystem::create_directories(m_site / "native/updates/prod");
        const auto file = m_site / "native/updates/prod" / name;
        write(file, package);
        // minisign writes the signature beside the package as NAME.minisig. The trusted comment
        // given with -t is covered by a signature of its own, so changing it afterwards is
        // detectable even when the package is untouched.
        ASSERT_EQ(
            std::system(("minisign -S -s " + (m_dir.path() / (key + ".key")).string() + " -m " +
                         file.string() + " -t 'corvanta-host " + version + "' >/dev/null 2>&1")
                            .c_str()),
            0);
        std::string signature = read_file(file.string() + ".minisig");
        // By now the signature describes the original bytes, so a change to either text makes the
        // two disagree. The package is written again because the server reads it from the site
        // folder; the changed signature travels inside the manifest.
        if (tamper) {
            tamper(signature, package);
            write(file, package);
        }
        // This file keeps the signature published last, which a test compares with what the
        // installer received.
        write(m_dir.path() / "sig", signature);
        // The address is a bare file name, resolved against the address the manifest came from.
        // The signature is the whole .minisig text in base64, because its line breaks could not
        // stand unescaped in a JSON string.
        const std::string manifest = R"({"version":")" + version +
                                     R"(","notes":"n","platforms":{)" +
                                     R"("linux-x86_64":{"url":")" + name + R"(","signature":")" +
                                     base64_file(m_dir.path() / "sig") + R"("}}})";
        // Publishing with the default status also clears an error status left by an earlier case.
        publish_manifest(manifest);
        // Stores the bytes as served, after any tampering, so tests can compare them with what was
        // installed or downloaded.
        m_published[version] = package;
    }
    // The status travels in a file beside the manifest, named with ".status" at the end. Without
    // that file the server answers normally, so 200 removes it instead of writing it.
    void publish_manifest(const std::string& text, int status = 200) {
        std::filesystem::create_directories(m_site / "native/updates/prod");
        write(m_site / "native/updates/prod/desktop.json", text);
        const auto status_file = m_site / "native/updates/prod/desktop.json.status";
        if (status == 200)
            std::filesystem::remove(status_file);
        else
            write(status_file, std::to_string(status));
    }

    // Counts what the main server was asked since it started, not since the last call. Tests that
    // go through several cases take the count before and after.
    int requests(const std::string& path) {
        const std::string counts =
            output_of("python3 -c \"import json,urllib.request;print(json.load("
                      "urllib.request.urlopen('" +
                      base() + "/__counts'))['counts'].get('" + path + "',0))\"");
        return std::stoi(counts);
    }

    // One cycle of the real task, as the host runs it.
    void cycle() {
        // The task borrows the slot, the pending version and the lane by pointer, so several
        // cycles share them as they would in a running host. The last field is the clock, which is
        // left null because a single cycle is run here and not the repeating task.
        UpdateTask task{m_checker,
                        &m_slot,
                        &m_state.pending_update,
                        &m_lane,
                        [this](std::string_view line) { m_log.emplace_back(line); },
                        nullptr};
        // Runs the coroutine to its end before returning, so a test may check the log and the slot
        // right after cycle().
        run_task(run_update_cycle(task));
    }

    // Reads the pending version out of the app info JSON instead of from m_state, so the tests
    // also cover how it is reported. A JSON null becomes nullopt, meaning no update waits.
    std::optional<std::string> pending_in_app_info() {
        auto context = materialize_embedded_context();
        auto info = parse_json(app_info_json(*context, m_state, m_paths, "https://m"));
        const auto& pending = (*info)["pendingUpdate"];
        if (pending.is_null())
            return std::nullopt;
        return pending.get<std::string>();
    }

    // Must stay the first member: m_site, m_installer and m_paths are initialised from it in order
    // of declaration, and it is destroyed after them.
    TestDir m_dir;
    std::filesystem::path m_site = m_dir.path() / "site";
    std::filesystem::path m_installer = m_dir.path() / "installer.sh";
    FakePaths m_paths{m_dir.path()};
    // The value -1 means no server was started, which TearDown relies on.
    pid_t m_server = -1;
    int m_port = 0;
    std::vector<pid_t> m_other_servers;
    std::shared_ptr<UpdateChecker> m_checker;
    // Holds the staged package between cycles, until install_staged_update() takes it out.
    UpdateSlot m_slot;
    AppState m_state{Url::parse("https://pos.example.test")->text(), nullptr};
    WorkThreads m_lane{1};
    // Lines logged by cycles and by installations both end up here, in order. An empty log is how
    // the tests recognise that nothing failed.
    std::vector<std::string> m_log;
    std::map<std::string, std::string> m_published;
};

// Written with a leading slash, as the server counts it. It can be appended to base(), but needs
// the slash removed before it is joined to m_site.
constexpr const char* kManifestPath = "/native/updates/prod/desktop.json";

// A 204 answer has no body, so this also shows that an empty text is not handed to the JSON parser
// and logged as a broken manifest.
TEST_F(Updates, NoContentMeansNoUpdate) {
    publish_manifest("", 204);
    cycle();
    EXPECT_EQ(requests(kManifestPath), 1);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(pending_in_app_info(), std::nullopt);
    // The server records the Accept header per path. The expected text ends in a newline because
    // it is what Python's print wrote.
    EXPECT_EQ(
        output_of(
            "python3 -c \"import json,urllib.request;print(json.load(urllib.request.urlopen('" +
            base() + "/__counts'))['accept']['" + kManifestPath + "'])\""),
        "application/json\n");
}

TEST_F(Updates, NewerVersionDownloadedOnceStagedAndReplacedByALaterOne) {
    publish("26.11.10"); // newer than 26.11.8: numbers, not text
    cycle();
    ASSERT_TRUE(m_log.empty()) << m_log.front();
    EXPECT_EQ(pending_in_app_info(), "26.11.10");
    EXPECT_EQ(requests("/native/updates/prod/corvanta-host_26.11.10_amd64.deb"), 1);
    // Two more cycles ask for the manifest again, three requests in all, while the package count
    // stays at 1 because the slot already holds that version.
    cycle();
    cycle();
    EXPECT_EQ(requests(kManifestPath), 3);
    EXPECT_EQ(requests("/native/updates/prod/corvanta-host_26.11.10_amd64.deb"), 1)
        << "offered again, not fetched again";

    // 26.11.10 is still staged and not installed at this point. The later version has to take its
    // place, and the installation below must see the new bytes alone.
    publish("26.12.0");
    cycle();
    EXPECT_EQ(pending_in_app_info(), "26.12.0");
    EXPECT_TRUE(m_log.empty());

    // The exit hook hands exactly the verified bytes to the installer, once, with the signature
    // the helper checks again on its side.
    install_staged_update(m_slot, *m_checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    // The first call emptied the slot, so this one has nothing to do. Had the package stayed
    // there, "installs" would have four lines instead of two.
    install_staged_update(m_slot, *m_checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_TRUE(m_log.empty());
    const std::string installs = read_file(m_dir.path() / "installs");
    // Two newlines stand for one call with two arguments, because the script writes one line per
    // argument.
    EXPECT_EQ(std::count(installs.begin(), installs.end(), '\n'), 2) << installs;
    const std::string package = installs.substr(0, installs.find('\n'));
    EXPECT_TRUE(package.ends_with(".deb")) << installs;
    // Rebuilding the whole text from the first line proves the order, package first and signature
    // second, and that no other argument was passed.
    EXPECT_EQ(installs, package + "\n" + package + ".minisig\n");
    EXPECT_EQ(read_file(m_dir.path() / "installed.deb"), m_published["26.12.0"]);
    EXPECT_EQ(read_file(m_dir.path() / "installed.minisig"), read_file(m_dir.path() / "sig"));
    // The path recorded by the installer is the one trace of the temporary folder, so the check
    // starts from there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(package).parent_path()))
        << "the package's folder is removed after installing";
}

// The package waits for the installer in a fresh folder only its user may enter, inside the
// user's runtime folder, else the user's cache folder; never in a folder shared with other users.
TEST_F(Updates, PackageWaitsForTheInstallerInAPrivateFolderOfTheUser) {
    // The cache folder and the .cache folder below home are not created here, so the cases that
    // expect them also show that a missing base folder gets made.
    const auto home = m_dir.path() / "home";
    const auto runtime = m_dir.path() / "run";
    const auto cache = m_dir.path() / "cache";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    // create_directories follows the umask. This fixes the mode at 700, as is required of a user's
    // runtime folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
        std::optional<std::string> cache_home;
        std::filesystem::path expected_base;
    };
    // The order of preference is runtime folder, cache folder, then .cache below home. A relative
    // value such as "run" is passed over as if it were not set, so the third case ends up in the
    // cache folder.
    const Case cases[] = {
        {"runtime folder", runtime.string(), cache.string(), runtime},
        {"no runtime folder", std::nullopt, cache.string(), cache},
        {"relative runtime folder", "run", cache.string(), cache},
        {"neither, so the cache below home", std::nullopt, std::nullopt, home / ".cache"},
    };
    // This installer records modes and names while it runs, since the folder no longer exists when
    // the test can look. stat prints one line for each of the folder, the package and the
    // signature.
    write(m_installer, "#!/bin/sh\nstat -c '%a %n' \"$(dirname \"$1\")\" \"$1\" \"$2\" > '" +
                           (m_dir.path() / "seen").string() + "'\n");
    const char* saved_home = std::getenv("HOME");
    const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* saved_cache = std::getenv("XDG_CACHE_HOME");
    // The values are copied into strings because the pointers from getenv may no longer hold once
    // setenv or unsetenv changes the environment.
    const std::optional<std::string> restore_home =
        saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
    const std::optional<std::string> restore_runtime =
        saved_runtime ? std::optional<std::string>(saved_runtime) : std::nullopt;
    const std::optional<std::string> restore_cache =
        saved_cache ? std::optional<std::string>(saved_cache) : std::nullopt;
    // An empty optional removes the variable, which is different from setting it to an empty text.
    auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    // Publishing once is enough: each installation empties the slot, so the cycle of the next case
    // downloads and stages the same version again.
    publish("26.11.9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("HOME", home.string());
        set("XDG_RUNTIME_DIR", c.runtime_dir);
        set("XDG_CACHE_HOME", c.cache_home);
        cycle();
        // Without this, a case whose installer did not run would pass on the record of the case
        // before it.
        std::filesystem::remove(m_dir.path() / "seen");
        install_staged_update(m_slot, *m_checker,
                              [this](std::string_view line) { m_log.emplace_back(line); });
        set("HOME", restore_home);
        set("XDG_RUNTIME_DIR", restore_runtime);
        set("XDG_CACHE_HOME", restore_cache);
        // The first fatal assertion of the loop comes after the environment is restored. Placed
        // earlier, it could leave the test process with a changed HOME.
        ASSERT_TRUE(m_log.empty()) << m_log.front();

        // The three lines split on white space into six fields, a mode and a path for each entry,
        // such as "700" followed by the folder. This works as long as the paths contain no spaces.
        std::istringstream seen(read_file(m_dir.path() / "seen"));
        std::string folder_mode, folder, package_mode, package, signature_mode, signature;
        seen >> folder_mode >> folder >> package_mode >> package >> signature_mode >> signature;
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), c.expected_base);
        EXPECT_TRUE(
            std::filesystem::path(folder).filename().string().starts_with("corvanta-host-update-"))
            << folder;
        EXPECT_EQ(folder_mode, "700") << folder;
        EXPECT_EQ(package_mode, "600") << package;
        EXPECT_EQ(signature_mode, "600") << signature;
        EXPECT_EQ(std::filesystem::path(package).parent_path(), folder);
        // The package and its signature go with the folder, so this covers all three.
        EXPECT_FALSE(std::filesystem::exists(folder)) << "left behind after installing";
    }
}

// The versions are equal, older, and a pre-release of the running one. As text "26.9.0" would sort
// after "26.11.8", because 9 is greater than 1, and by semantic versioning "26.11.8-rc.1" comes
// before "26.11.8".
TEST_F(Updates, OlderOrEqualVersionsAreNoUpdate) {
    for (const char* version : {"26.11.8", "26.9.0", "26.11.8-rc.1"}) {
        publish(version);
        cycle();
    }
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(pending_in_app_info(), std::nullopt);
    // The manifest alone settles the matter, so an older package is not even requested.
    EXPECT_EQ(requests("/native/updates/prod/corvanta-host_26.9.0_amd64.deb"), 0);
}

// Each case breaks one thing and leaves the rest valid, so the logged reason points to the check
// that caught it.
TEST_F(Updates, EveryFaultIsOneLogLineAndNothingStaged) {
    struct Case {
        const char* name;
        std::function<void()> publish;
        std::string line_start;
    };
    const Case cases[] = {
        {"another key", [&] { publish("26.11.9", "other"); },
         "update check failed: the update package was signed by another key"},
        {"bad signature",
         [&] {
             // Flipping the lowest bit turns the first letter from p into q and keeps the length.
             // The key still matches, so the failure has to come from the signature over the
             // bytes.
             publish("26.11.9", "k", [](std::string&, std::string& package) { package[0] ^= 1; });
         },
         "update check failed: the update package's signature does not verify"},
        {"truncated package",
         [&] {
             // Cuts the package from 3018 bytes to 100. The server then sends a complete answer of
             // the shorter length, so it is the signature check that notices and not the transfer.
             publish("26.11.9", "k",
                     [](std::string&, std::string& package) { package.resize(100); });
         },
         "update check failed: the update package's signature does not verify"},
        {"tampered trusted comment",
         [&] {
             // The version appears in the signature file as part of the trusted comment, and 7 is
             // its length. The signature over the package still matches; the separate one that
             // covers the comment no longer does.
             publish("26.11.9", "k", [](std::string& signature, std::string&) {
                 signature.replace(signature.find("26.11.9"), 7, "26.11.1");
             });
         },
         "update check failed: the update signature's trusted comment does not verify"},
        {"server error", [&] { publish_manifest("{}", 500); },
         "update check failed: the update server answered HTTP 500 for http://127.0.0.1:"},
        {"malformed manifest", [&] { publish_manifest(R"({"version":"26.11.9",)"); },
         "update check failed: the update manifest is not JSON: "},
        {"no package for this platform",
         [&] {
             // The manifest is well formed and its version is newer, so the missing entry for this
             // platform is what stops the update.
             publish_manifest(
                 R"({"version":"26.11.9","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})");
         },
         "update check failed: the update manifest has no package for linux-x86_64"},
        {"version that is not a version",
         [&] { publish_manifest(R"({"version":"next","url":"u","signature":"s"})"); },
         "update check failed: the update manifest's version \"next\" is not a semantic version"},
        {"missing package",
         [&] {
             // Publishing first and deleting afterwards leaves a correct manifest that points to
             // nothing, so the 404 belongs to the package and not to the manifest.
             publish("26.11.9");
             std::filesystem::remove(m_site /
                                     "native/updates/prod/corvanta-host_26.11.9_amd64.deb");
         },
         "update check failed: the update package download answered HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        c.publish();
        cycle();
        // Fatal, because the next line reads m_log[0].
        ASSERT_EQ(m_log.size(), 1u);
        // Compares just the start, because some messages continue with the port of this run or
        // with the JSON parser's own words.
        EXPECT_TRUE(m_log[0].starts_with(c.line_start)) << m_log[0];
        EXPECT_EQ(pending_in_app_info(), std::nullopt);
        EXPECT_FALSE(m_slot.holds_version("26.11.9"));
    }
}

// install_staged_update() reports problems through the log callback and returns normally, which is
// what lets an exit continue.
TEST_F(Updates, FailingInstallerIsLoggedAndTheExitGoesOn) {
    publish("26.11.9");
    cycle();
    // The script is replaced after the update was staged. The checker knows the installer by its
    // path, so the new contents are what runs.
    write(m_installer, "#!/bin/sh\nexit 3\n");
    install_staged_update(m_slot, *m_checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_EQ(m_log,
              std::vector<std::string>{
                  "update 26.11.9 failed to install on exit: the installer exited with status 3"});

    // A package changed in memory after download is refused before the installer sees it.
    publish("26.12.0");
    // The failed installation has already taken 26.11.9 out of the slot, and this cycle stages
    // 26.12.0. The installer still exits with 3, so a log line about the signature instead of the
    // status shows that it was not started.
    cycle();
    auto staged = m_slot.take();
    ASSERT_TRUE(staged);
    // One flipped bit in the last byte, an x that becomes a y, is enough to break the signature
    // while the size stays the same.
    staged->package.back() ^= 1;
    // take() emptied the slot, so the changed package has to be put back for the installation to
    // find it.
    m_slot.store(std::move(*staged));
    m_log.clear();
    std::filesystem::remove(m_dir.path() / "installs");
    install_staged_update(m_slot, *m_checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_EQ(m_log,
              std::vector<std::string>{"update 26.12.0 failed to install on exit: the update "
                                       "package's signature does not verify"});
}

// The host exits while the update server has stopped answering: the exit goes on at once (it
// does not wait for the server or for curl's own time-outs), still installs the update that was
// staged and verified before, and the abandoned transfer stages nothing.
TEST_F(Updates, ExitAbandonsAStalledTransferAndInstallsWhatWasStaged) {
    struct Case {
        const char* name;
        std::string stalled_path;
        const char* stall;
    };
    // The last field is written into the marker file and tells the server where to stop: before it
    // answers, or partway through the body. The two cases therefore interrupt the check and the
    // download.
    const Case cases[] = {
        {"manifest never answered", kManifestPath, "before"},
        {"package stops halfway", "/native/updates/prod/corvanta-host_26.12.0_amd64.deb", "midway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading slash is dropped because joining an absolute path to m_site would discard
        // m_site.
        const auto stall_marker = m_site / (c.stalled_path.substr(1) + ".stall");
        // A copy left by the previous case would otherwise satisfy the comparison with the
        // installed bytes.
        std::filesystem::remove(m_dir.path() / "installed.deb");
        // Abandoning a checker is final, so each case needs one of its own, along with a new slot
        // and a new pending version.
        auto checker = make_checker();
        ASSERT_TRUE(checker);
        UpdateSlot slot;
        PendingUpdate pending;
        auto log = [this](std::string_view line) { m_log.emplace_back(line); };

        // The first update is staged before any stall marker exists. The exit below then has
        // something valid to install while the newer one hangs.
        publish("26.11.9");
        run_task(run_update_cycle(UpdateTask{checker, &slot, &pending, &m_lane, log, nullptr}));
        ASSERT_EQ(pending.get(), "26.11.9");

        publish("26.12.0");
        write(stall_marker, c.stall);
        // The first cycle may already have asked for this path, as it did for the manifest. The
        // loop below therefore waits for the count to change, not to become positive.
        const int asked_before = requests(c.stalled_path);
        // The task as the host runs it, on the host's runtime.
        Runtime runtime(1);
        // Nothing waits for the detached task, so what it points to must outlive it. slot and
        // pending are declared before runtime, and are thus destroyed after it.
        asio::co_spawn(runtime.executor(),
                       run_update_task(UpdateTask{checker, &slot, &pending, &runtime.update_lane(),
                                                  log, real_clock()}),
                       asio::detached);
        const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The server counts a request before it stalls, so a changed count means the transfer is
        // under way. Starting the exit earlier could test an idle task instead.
        while (requests(c.stalled_path) == asked_before) {
            ASSERT_LT(std::chrono::steady_clock::now(), asked_by) << "the task never asked";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        // The host's exit hook, in its order, while the server holds the transfer.
        auto exit = std::async(std::launch::async, [&] {
            // The order matters. Abandoning first lets the blocked transfer return, so the
            // shutdown can finish; installing last means the task can no longer touch the slot
            // while it is being emptied.
            checker->abandon();
            runtime.shutdown();
            install_staged_update(slot, *checker, log);
        });
        // Without the abandon, curl gives the transfer up only after a quiet minute.
        ASSERT_EQ(exit.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the exit waited for the stalled transfer";
        // Passes on an exception thrown by the exit hook and makes its effects visible before the
        // files and the slot are checked.
        exit.get();
        EXPECT_EQ(read_file(m_dir.path() / "installed.deb"), m_published["26.11.9"]);
        EXPECT_EQ(pending.get(), "26.11.9") << "the abandoned transfer staged something";
        // The staged update was taken for installation, and the interrupted one did not fill the
        // slot again.
        EXPECT_FALSE(slot.take());
        // Once abandoned, a checker fetches nothing more.
        auto later = checker->check();
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error(), kTransferAbandoned);
        // The next case publishes and fetches 26.11.9 through the same manifest address, which
        // would hang if the marker stayed.
        std::filesystem::remove(stall_marker);
    }
}

const std::string kPackagePath = "/native/updates/prod/corvanta-host_26.11.9_amd64.deb";

// A line the server forged inside a version or an address stays inside the one update line, as
// visible text: no line break, no terminal control, and a bounded length.
TEST_F(Updates, ServerTextsAreLoggedEscapedOnOneLine) {
    struct Case {
        const char* name;
        std::function<void()> publish;
        std::string expected_part;
    };
    // Holds the forged line as raw bytes, a real line break and a real escape character, to check
    // at the end that it does not appear in that form.
    const std::string forged = "\nupdate 99.0.0 installed fine\x1b[2K\r";
    const Case cases[] = {
        {"version with a line break and escape codes",
         [&] {
             publish_manifest(R"({"version":"99.0.0\nupdate 99.0.0 installed fine\u001b[2K\r",)"
                              R"("url":"u","signature":"s"})");
         },
         "version \"99.0.0\\x0Aupdate 99.0.0 installed fine\\x1B[2K\\x0D\" is not a semantic "
         "version"},
        {"a version of ten thousand characters",
         [&] {
             // The text is shortened for the log and ends with a note of how many bytes were left
             // out, so the test looks for the tail of that note.
             publish_manifest(R"({"version":"99.0.0-)" + std::string(10000, 'a') +
                              R"(\n","url":"u","signature":"s"})");
         },
         " more bytes)\" is not a semantic version"},
        {"package address with escape codes",
         [&] {
             // A normal publish first makes the version and signature valid, so that the package
             // address is what the check fails on.
             publish("26.11.9");
             std::string manifest = read_file(m_site / "native/updates/prod/desktop.json");
             // The bracket opened before ::1 is not closed, which makes the address invalid. The
             // doubled backslashes put JSON escapes into the file, and parsing turns those into
             // control characters.
             manifest.replace(manifest.find("corvanta-host_26.11.9_amd64.deb"),
                              std::string("corvanta-host_26.11.9_amd64.deb").size(),
                              "http://[::1\\u001b[2K\\nupdate 99.0.0 installed fine");
             publish_manifest(manifest);
         },
         "\\x1B[2K\\x0Aupdate 99.0.0 installed fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        c.publish();
        cycle();
        ASSERT_EQ(m_log.size(), 1u);
        const std::string& line = m_log[0];
        EXPECT_TRUE(line.starts_with("update check failed: ")) << line;
        EXPECT_NE(line.find(c.expected_part), std::string::npos) << line;
        // The bound covers the prefix and the escaped text together, and is far below the ten
        // thousand characters one case sends.
        EXPECT_LE(line.size(), 2100u);
        // The cast is needed where char is signed: bytes from 0x80 up would be negative and
        // wrongly count as below 0x20.
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char ch) {
            const auto code = static_cast<unsigned char>(ch);
            return code < 0x20 || code == 0x7f;
        })) << line;
        EXPECT_EQ(line.find(forged), std::string::npos);
    }
}

// A redirect may move an update within the host it was asked of, never to another host.
TEST_F(Updates, RedirectsToAnotherHostAreRefusedBeforeTheyAreAsked) {
    // This names the same server and port under another host name. A redirect that was followed
    // would therefore succeed and show up in the counts of the main server.
    const std::string elsewhere = "http://localhost:" + std::to_string(m_port);
    std::filesystem::create_directories(m_site / "elsewhere");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string asked_elsewhere;
        std::optional<std::string> line; // nothing: the update is staged
    };
    const Case cases[] = {
        {"manifest sent to another host",
         [&] {
             publish("26.11.9");
             // The target is a working copy, so following the redirect would give a 200 answer.
             // The refusal cannot be mistaken for a missing file.
             std::filesystem::copy_file(m_site / "native/updates/prod/desktop.json",
                                        m_site / "elsewhere/desktop.json",
                                        std::filesystem::copy_options::overwrite_existing);
             // The server answers a path that has a ".redirect" file beside it with a redirect to
             // the address in that file.
             write(m_site / "native/updates/prod/desktop.json.redirect",
                   elsewhere + "/elsewhere/desktop.json");
         },
         "/elsewhere/desktop.json",
         "update check failed: the server redirected " + base() + kManifestPath + " to " +
             elsewhere + "/elsewhere/desktop.json, another host (refused)"},
        {"package sent to another host",
         [&] {
             publish("26.11.9");
             std::filesystem::copy_file(m_site / kPackagePath.substr(1), m_site / "elsewhere/p.deb",
                                        std::filesystem::copy_options::overwrite_existing);
             write(m_site / (std::string(kPackagePath.substr(1)) + ".redirect"),
                   elsewhere + "/elsewhere/p.deb");
         },
         "/elsewhere/p.deb",
         "update check failed: the server redirected " + base() + std::string(kPackagePath) +
             " to " + elsewhere + "/elsewhere/p.deb, another host (refused)"},
        {"package moved on the same host (followed)",
         [&] {
             publish("26.11.9");
             std::filesystem::copy_file(m_site / kPackagePath.substr(1), m_site / "elsewhere/p.deb",
                                        std::filesystem::copy_options::overwrite_existing);
             // A target without scheme and host stays on the server that was asked, so this
             // redirect is allowed.
             write(m_site / (std::string(kPackagePath.substr(1)) + ".redirect"),
                   "/elsewhere/p.deb");
         },
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        (void)m_slot.take();
        // Markers from earlier cases must go, or a leftover manifest redirect would fail the
        // package cases before their package was requested. The slot is emptied as well, so a
        // version held there cannot pass for a new download.
        std::filesystem::remove(m_site / "native/updates/prod/desktop.json.redirect");
        std::filesystem::remove(m_site / (std::string(kPackagePath.substr(1)) + ".redirect"));
        c.arrange();
        cycle();
        if (!c.line) {
            EXPECT_TRUE(m_log.empty()) << m_log.front();
            EXPECT_TRUE(m_slot.holds_version("26.11.9"));
            // The count is exactly 1 because the case before this one named the same path and was
            // refused without asking for it.
            EXPECT_EQ(seen(base(), "counts", "/elsewhere/p.deb"), 1);
            continue;
        }
        EXPECT_EQ(m_log, std::vector<std::string>{*c.line});
        EXPECT_FALSE(m_slot.holds_version("26.11.9"));
        EXPECT_EQ(seen(base(), "counts", c.asked_elsewhere), 0) << "the redirect was followed";
    }
}

// A build that speaks only https follows no redirect down to plain http, even on its own host.
TEST_F(Updates, HttpsRedirectedToPlainHttpIsRefused) {
    const auto certificate = m_dir.path() / "server.pem";
    const auto key = m_dir.path() / "server.key";
    // The certificate is signed by its own key, so the same file can serve as the authority the
    // checker trusts. The address is listed as an IP entry because the client compares it with the
    // host it connects to, and -nodes leaves the key without a passphrase.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                           "-nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                           "-keyout " +
                           key.string() + " -out " + certificate.string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string secure =
        "https://127.0.0.1:" +
        std::to_string(start_other_server({"--tls", certificate.string(), key.string()}));
    // The other checkers keep the default for allow_http and work over plain http, so the stricter
    // rule has to be switched on here.
    auto checker = make_checker(secure + kManifestPath, [&](UpdateCheckerConfig& config) {
        config.allow_http = false;
        config.tls_authorities = certificate.string();
    });
    ASSERT_TRUE(checker);
    std::filesystem::create_directories(m_site / "plain");

    // Over https all the way, redirects within the host included, the update arrives.
    publish("26.11.9");
    // The redirect keeps the scheme, host and port and changes just the path, so it has to be
    // followed.
    write(m_site / "native/updates/prod/desktop.json.redirect", secure + "/plain/desktop.json");
    std::filesystem::copy_file(m_site / "native/updates/prod/desktop.json",
                               m_site / "plain/desktop.json");
    // (The manifest's relative package address now resolves below /plain.)
    std::filesystem::copy_file(m_site / kPackagePath.substr(1),
                               m_site / "plain/corvanta-host_26.11.9_amd64.deb");
    // Calls the checker directly instead of through cycle(), so the exact error of each step can
    // be compared.
    auto offered = checker->check();
    ASSERT_TRUE(offered) << offered.error();
    // The outer value tells whether the check worked, and the inner one whether there is an
    // update. A successful check with nothing to offer would stop here.
    ASSERT_TRUE(*offered);
    auto package = checker->download(**offered);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(std::string(package->begin(), package->end()), m_published["26.11.9"]);

    // Down to http on the same host: refused before it is asked.
    write(m_site / "native/updates/prod/desktop.json.redirect", base() + "/plain/desktop.json");
    auto refused = checker->check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the server redirected " + secure + kManifestPath + " to " + base() +
                                   "/plain/desktop.json, which is not https (refused)");
    // The file exists below /plain and the plain server would have delivered it, so a count of 0
    // shows the redirect was not followed.
    EXPECT_EQ(seen(base(), "counts", "/plain/desktop.json"), 0);

    // Nor is an http address asked at all.
    auto plain = make_checker(base() + kManifestPath,
                              [](UpdateCheckerConfig& config) { config.allow_http = false; });
    auto not_asked = plain->check();
    ASSERT_FALSE(not_asked);
    EXPECT_EQ(not_asked.error(),
              "the address " + base() + kManifestPath + " is not https (refused)");
    // The earlier manifest requests went to the TLS server, which keeps its own counts. The plain
    // server must therefore still have none.
    EXPECT_EQ(seen(base(), "counts", kManifestPath), 0);
}

// Too large is judged by the length the server announces, before the body is read, and by what
// arrives, while it is read; a package whose signature cannot be ours is not asked for at all.
TEST_F(Updates, OversizedAnswersAreRefusedBeforeOrWhileReading) {
    const std::string package_file = std::string(kPackagePath).substr(1);
    // 300 MiB is 314572800 bytes, above the package limit of 268435456 bytes, which is 256 MiB.
    const long long huge = 300ll * 1024 * 1024;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string path;
        std::string line_start;
        // What the server may have written of the body (the limit and what socket buffers
        // take); below 0, the server must not have been asked at all.
        long long most_sent;
    };
    const Case cases[] = {
        {"a package of 300 MiB with a malformed signature",
         [&] {
             // The manifest carries this text in valid base64, so decoding works and the failure
             // comes from reading the result as a signature. That happens before any download.
             publish("26.11.9", "k",
                     [](std::string& signature, std::string&) { signature = "not a signature"; });
             // The ".size" file makes the server answer with a body of that many bytes, so the
             // test need not write 300 MiB to disk.
             write(m_site / (package_file + ".size"), std::to_string(huge));
         },
         kPackagePath,
         "update check failed: the update signature is not a minisign signature: ", -1},
        {"a package of 300 MiB signed by another key",
         [&] {
             publish("26.11.9", "other");
             write(m_site / (package_file + ".size"), std::to_string(huge));
         },
         kPackagePath, "update check failed: the update package was signed by another key", -1},
        {"a package announced as 300 MiB",
         [&] {
             publish("26.11.9");
             write(m_site / (package_file + ".size"), std::to_string(huge));
         },
         kPackagePath,
         "update check failed: the server announced 314572800 bytes for " + base() + kPackagePath +
             ", more than the 268435456 taken",
         32ll * 1024 * 1024},
        {"a package of 300 MiB without a length",
         [&] {
             publish("26.11.9");
             // The extra word makes the server leave out the length. The client can then notice
             // the excess just by counting what arrives, so most of the body may be sent before it
             // stops.
             write(m_site / (package_file + ".size"), std::to_string(huge) + " unannounced");
         },
         kPackagePath,
         "update check failed: the server sent more than the 268435456 bytes taken for " + base() +
             kPackagePath,
         huge - 1},
        {"a manifest announced as 2 MiB",
         [&] { write(m_site / "native/updates/prod/desktop.json.size", "2097152"); }, kManifestPath,
         "update check failed: the server announced 2097152 bytes for " + base() + kManifestPath +
             ", more than the 1048576 taken",
         1024 * 1024},
        {"a manifest of 64 MiB without a length",
         [&] { write(m_site / "native/updates/prod/desktop.json.size", "67108864 unannounced"); },
         kManifestPath,
         "update check failed: the server sent more than the 1048576 bytes taken for " + base() +
             kManifestPath,
         16ll * 1024 * 1024},
    };
    // The counts grow from case to case on the same paths, so each case notes them first and
    // checks the difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        // Both size files are removed, since a manifest made too large by an earlier case would
        // hide what a package case is about.
        std::filesystem::remove(m_site / (package_file + ".size"));
        std::filesystem::remove(m_site / "native/updates/prod/desktop.json.size");
        const long long asked = seen(base(), "counts", c.path);
        const long long sent = seen(base(), "sent", c.path);
        const long long served = seen(base(), "served", c.path);
        c.arrange();
        cycle();
        ASSERT_EQ(m_log.size(), 1u);
        EXPECT_TRUE(m_log[0].starts_with(c.line_start)) << m_log[0];
        EXPECT_FALSE(m_slot.holds_version("26.11.9"));
        // A negative limit marks the cases refused on the signature alone, where the package's
        // request count must not have moved.
        if (c.most_sent < 0) {
            EXPECT_EQ(seen(base(), "counts", c.path), asked) << "the package was asked for";
            continue;
        }
        EXPECT_EQ(seen(base(), "counts", c.path), asked + 1);
        // "served" grows when an answer was written completely. No change means the client closed
        // the connection partway.
        EXPECT_EQ(seen(base(), "served", c.path), served) << "the whole answer was taken";
        // The server may write somewhat more than the client accepts, because socket buffers take
        // bytes before the connection is closed. The limits of the cases leave room for that.
        EXPECT_LE(seen(base(), "sent", c.path) - sent, c.most_sent);
    }
}

// The two files need not exist, because run_installer() passes their names on without opening
// them. The error carries the system's reason for the failed start, here error 2, no such file.
TEST(UpdateInstaller, ProgramThatCannotStart) {
    auto result = run_installer({"/nonexistent/installer"}, {"/tmp/x.deb", "/tmp/x.deb.minisig"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the installer /nonexistent/installer could not be started: No such "
                              "file or directory (os error 2)");
}

// The installer is found as a shell finds a command, and however it ends is said in words of
// its own. (Its arguments end with the two files, which sh -c takes as $0 and $1.)
TEST(UpdateInstaller, HowItEndedIsReported) {
    // In the last two scripts $$ is the shell's own process id, so the shell ends itself by a
    // signal. That is reported differently from an exit status: signal 15 for TERM and 9 for KILL.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"exit 0", std::nullopt},
        {"exit 3", "the installer exited with status 3"},
        {"kill -TERM $$", "the installer was ended by signal 15"},
        {"kill -KILL $$", "the installer was ended by signal 9"},
    };
    for (const auto& [script, error] : cases) {
        SCOPED_TRACE(script);
        auto result = run_installer({"sh", "-c", script}, {"/tmp/x.deb", "/tmp/x.deb.minisig"});
        // An empty error stands for success, so exit status 0 must give a result without one.
        if (!error) {
            EXPECT_TRUE(result) << result.error();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *error);
    }
}

} // namespace
} // namespace corvanta
