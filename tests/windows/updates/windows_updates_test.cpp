// The updater on Windows against a local update server (tests/updates/update_server.py, which
// tests/windows/run.sh starts on loopback): the manifest's Windows entry, a package signed with
// the build's own test key by the real minisign tool, and the exit hook starting the package,
// which is a stand-in installer that writes down how it was started
// (tests/windows/updates/recording_setup.cpp).
//
// CORVANTA_TEST_UPDATE_URL is the server's address and CORVANTA_TEST_UPDATE_SITE the folder it
// serves, holding the signed files the build made (each with its .sig64, the base64 of its
// .minisig file).
#include "test_update_key.hpp"
#include "updater/update_checker.hpp"
#include "updater/update_slot.hpp"
#include "updater/update_task.hpp"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class WindowsUpdates : public ::testing::Test {
  protected:
    void SetUp() override {
        m_url = environment("CORVANTA_TEST_UPDATE_URL");
        m_site = environment("CORVANTA_TEST_UPDATE_SITE");
        ASSERT_FALSE(m_url.empty() || m_site.empty())
            << "run by tests/windows/run.sh, which starts the update server";
        wchar_t temp[MAX_PATH] = {};
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        m_dir = std::filesystem::path(temp) /
                ("corvanta-updates-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_installs = m_dir / "installs";
        ASSERT_TRUE(SetEnvironmentVariableW(L"CORVANTA_TEST_INSTALLS", m_installs.c_str()));
        std::filesystem::create_directories(m_site / "native/updates/prod");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"CORVANTA_TEST_INSTALLS", nullptr);
        std::filesystem::remove(manifest_path());
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // With a space in its name, as a user's profile may have.
    std::filesystem::path staging() const { return m_dir / "staging area"; }

    std::filesystem::path manifest_path() const {
        return m_site / "native/updates/prod/desktop.json";
    }

    // A release of 26.12.0 whose Windows entry is `package`; the Linux entry names a file that
    // does not exist, so taking the wrong entry fails the download.
    void publish(const std::string& package) {
        const std::string signature = read_text(m_site / (package + ".sig64"));
        std::ofstream(manifest_path(), std::ios::binary)
            << R"({"version":"26.12.0","platforms":{"linux-x86_64":{"url":"/missing.deb",)"
            << R"("signature":")" << signature << R"("},"windows-x86_64":{"url":"/)" << package
            << R"(","signature":")" << signature << R"("}}})";
    }

    // `written` sees the installer's file between its writing and its check.
    std::unique_ptr<HttpUpdateChecker>
    checker(std::function<void(const std::filesystem::path&)> written = {}) {
        auto made = HttpUpdateChecker::create({m_url + "/native/updates/prod/desktop.json",
                                               "26.11.8",
                                               kTestUpdaterPublicKey,
                                               {"/PASSIVE"},
                                               staging(),
                                               std::move(written)});
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : nullptr;
    }

    // Checks and downloads as the update task does, and stages what it got.
    void stage(HttpUpdateChecker& checker, UpdateSlot& slot) {
        auto release = checker.check();
        ASSERT_TRUE(release) << release.error();
        ASSERT_TRUE(*release) << "no update offered";
        EXPECT_EQ((*release)->version, "26.12.0");
        auto package = checker.download(**release);
        ASSERT_TRUE(package) << package.error();
        slot.store({(*release)->version, **release, std::move(*package)});
    }

    // The installer's record once it has at least `count` lines (or after 20 s).
    std::vector<std::string> installs(std::size_t count) {
        for (int i = 0; i < 200 && lines_of(m_installs).size() < count; ++i)
            std::this_thread::sleep_for(100ms);
        return lines_of(m_installs);
    }

    std::string m_url;
    std::filesystem::path m_site;
    std::filesystem::path m_dir;
    std::filesystem::path m_installs;
};

TEST_F(WindowsUpdates, TheStagedInstallerStartsOnceInPassiveModeAndOutlivesItsWait) {
    publish("recording-setup.exe");
    auto updates = checker();
    ASSERT_TRUE(updates);
    UpdateSlot slot;
    ASSERT_NO_FATAL_FAILURE(stage(*updates, slot));
    // An earlier update's installer goes; nothing else in the folder does.
    std::filesystem::create_directories(staging() / "corvanta-host-26.11.9-setup.exe.d");
    std::ofstream(staging() / "corvanta-host-26.11.9-setup.exe.d" / "kept") << "x";
    std::ofstream(staging() / "corvanta-host-26.11.9-setup.exe") << "an earlier installer";
    std::ofstream(staging() / "notes.txt") << "kept";

    std::vector<std::string> logged;
    const auto log = [&](std::string_view line) { logged.emplace_back(line); };
    install_staged_update(slot, *updates, log);
    install_staged_update(slot, *updates, log);
    EXPECT_TRUE(logged.empty()) << logged.front();

    const auto record = installs(1);
    ASSERT_FALSE(record.empty()) << "the installer did not run";
    EXPECT_EQ(record.front(), "/PASSIVE /WAITPID=" + std::to_string(GetCurrentProcessId()));
    // It waits for this process: the exit hook did not wait for it.
    EXPECT_EQ(record.size(), 1u) << "the installer ran twice or did not wait: " << record.back();

    // What it was started from is the signed package, byte for byte, in the staging folder.
    const auto staged = staging() / "corvanta-host-26.12.0-setup.exe";
    EXPECT_EQ(read_bytes(staged), read_bytes(m_site / "recording-setup.exe"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "corvanta-host-26.11.9-setup.exe"));
    EXPECT_TRUE(std::filesystem::exists(staging() / "corvanta-host-26.11.9-setup.exe.d" / "kept"));
    EXPECT_TRUE(std::filesystem::exists(staging() / "notes.txt"));
}

TEST_F(WindowsUpdates, APackageChangedAfterItsDownloadIsRefusedAndNothingStarts) {
    publish("recording-setup.exe");
    auto updates = checker();
    ASSERT_TRUE(updates);
    auto release = updates->check();
    ASSERT_TRUE(release && *release);
    auto package = updates->download(**release);
    ASSERT_TRUE(package) << package.error();
    (*package)[package->size() / 2] ^= 0x01;

    const auto installed = updates->install(**release, *package);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("signature"), std::string::npos) << installed.error();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(m_installs)) << "an installer ran";
    EXPECT_FALSE(std::filesystem::exists(staging() / "corvanta-host-26.12.0-setup.exe"))
        << "the changed package was written";
}

// Another program at work in the staging folder after the verified package is written and
// before it starts: whatever is at the installer's place then is not started unless it is the
// very file written, still holding the verified bytes.
TEST_F(WindowsUpdates, AnInstallerChangedOrSwappedOnDiskBeforeItStartsIsNeverStarted) {
    namespace fs = std::filesystem;
    const auto flip_a_byte = [](const fs::path& file) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(fs::file_size(file) / 2));
        const char byte = static_cast<char>(f.get() ^ 0x01);
        f.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
        f.put(byte);
    };
    const auto append = [](const fs::path& file) {
        std::ofstream(file, std::ios::binary | std::ios::app) << "and a little more";
    };
    // Renamed away and replaced by a new file made from it, `change` applied to the new one.
    const auto swap = [](std::function<void(const fs::path&)> change) {
        return [change](const fs::path& file) {
            fs::path away = file;
            away += ".away";
            fs::rename(file, away);
            fs::copy_file(away, file);
            if (change)
                change(file);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* reported;
    };
    const std::string changed = "changed on disk before it could be started";
    const Case cases[] = {
        {"a byte changed in place", flip_a_byte, changed.c_str()},
        {"bytes appended in place", append, changed.c_str()},
        {"cut short in place",
         [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); },
         changed.c_str()},
        // Not the file written, though it holds the same bytes: another program made it, with
        // its own owner and rights.
        {"swapped for a copy of the verified bytes", swap({}), changed.c_str()},
        {"swapped for a copy with bytes appended", swap(append), changed.c_str()},
        {"swapped for a copy with a byte changed", swap(flip_a_byte), changed.c_str()},
        {"removed", [](const fs::path& file) { fs::remove(file); },
         "could not read the installer back"},
    };
    publish("recording-setup.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staging());
        bool called = false;
        auto updates = checker([&](const fs::path& file) {
            called = true;
            EXPECT_EQ(file, staging() / "corvanta-host-26.12.0-setup.exe");
            c.change(file);
        });
        ASSERT_TRUE(updates);
        auto release = updates->check();
        ASSERT_TRUE(release && *release);
        auto package = updates->download(**release);
        ASSERT_TRUE(package) << package.error();

        const auto installed = updates->install(**release, *package);
        EXPECT_TRUE(called);
        ASSERT_FALSE(installed) << "an installer started";
        EXPECT_NE(installed.error().find(c.reported), std::string::npos) << installed.error();
        EXPECT_FALSE(fs::exists(staging() / "corvanta-host-26.12.0-setup.exe"))
            << "what was refused was left at the installer's place";
    }
    // What a started installer would have written down by now.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(m_installs)) << "an installer ran";
}

TEST_F(WindowsUpdates, AnInstallerThatCannotStartIsLoggedAndTheExitGoesOn) {
    // Signed, but not a program.
    publish("not-a-program.exe");
    auto updates = checker();
    ASSERT_TRUE(updates);
    UpdateSlot slot;
    ASSERT_NO_FATAL_FAILURE(stage(*updates, slot));

    std::vector<std::string> logged;
    install_staged_update(slot, *updates,
                          [&](std::string_view line) { logged.emplace_back(line); });
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged.front().starts_with("update 26.12.0 failed to install on exit: "))
        << logged.front();
    EXPECT_NE(logged.front().find("could not start the installer"), std::string::npos)
        << logged.front();
    EXPECT_FALSE(std::filesystem::exists(staging() / "corvanta-host-26.12.0-setup.exe"))
        << "what could not start was left behind";
}

TEST_F(WindowsUpdates, AnUpdateWithoutAWindowsEntryIsAFailedCheck) {
    std::ofstream(manifest_path(), std::ios::binary)
        << R"({"version":"26.12.0","platforms":{"linux-x86_64":{"url":"/x.deb","signature":"s"}}})";
    auto updates = checker();
    ASSERT_TRUE(updates);
    auto release = updates->check();
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), "the update manifest has no package for windows-x86_64");
}

} // namespace
} // namespace corvanta
