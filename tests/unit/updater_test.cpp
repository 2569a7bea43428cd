/*
 * Runs the update task in virtual time against a scripted checker, then tests the hook that
 * installs on exit. In each cycle the task asks the checker for a release, downloads it if that
 * version is not yet staged, puts the package in the slot and publishes its version as pending.
 * The exit hook later takes the package out of the slot and hands it to a checker's install. The
 * fixture owns the slot, the pending version, the log and the clock, so a second run in one test
 * continues from what the first left behind.
 */
#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "platform/fake/virtual_clock.hpp"
#include "run_task.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/update_task.hpp"
#include "updater/version.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// A checker whose server is a script: what each check answers, in turn (the last repeats).
class ScriptedChecker final : public UpdateChecker {
  public:
    // Needs at least one entry before a cycle runs: with none, size() - 1 wraps around and the
    // lookup goes out of bounds.
    std::vector<Result<std::optional<ReleaseInfo>, std::string>> checks;
    std::optional<std::string> download_error;
    std::optional<std::string> install_error;
    bool install_throws = false;
    int check_calls = 0;
    // When each check was made, by `clock` (when there is one).
    std::shared_ptr<VirtualClock> clock;
    std::vector<Clock::Duration> check_times;
    int downloads = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> installed;

    Result<std::optional<ReleaseInfo>, std::string> check() override {
        if (clock)
            check_times.push_back(clock->elapsed());
        // The call count doubles as the position in the script. With three answers the calls read
        // 0, 1, 2, and the fifth call still reads 2.
        const auto index = std::min<std::size_t>(check_calls++, checks.size() - 1);
        return checks[index];
    }
    Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo& release) override {
        ++downloads;
        if (download_error)
            return failure(*download_error);
        // The version's own characters serve as the package, so the bytes tell which release they
        // came from.
        return std::vector<std::uint8_t>(release.version.begin(), release.version.end());
    }
    Result<void, std::string> install(const ReleaseInfo& release,
                                      std::span<const std::uint8_t> package) override {
        // Recorded before the scripted failures, so an attempt that fails is counted too.
        installed.emplace_back(release.version,
                               std::vector<std::uint8_t>(package.begin(), package.end()));
        // Checked ahead of install_error: with both set, installing throws.
        if (install_throws)
            throw std::runtime_error("no room for the installer");
        if (install_error)
            return failure(*install_error);
        return {};
    }
    void abandon() override {}
};

ReleaseInfo release(const char* version) {
    return ReleaseInfo{version, std::string("https://u/") + version + ".deb", "sig", {}, {}};
}

class UpdateCycles : public ::testing::Test {
  protected:
    UpdateCycles() { m_checker->clock = m_clock; }

    // Runs the task for `cycles` cycles in virtual time: its waits take no time of the test's.
    void run_cycles(int cycles) {
        // The task holds pointers to the fixture's members, while the task itself is new on each
        // call. What carries over between calls is the slot, the pending version, the log, the
        // clock and the checker's place in its script.
        UpdateTask task{m_checker,
                        &m_slot,
                        &m_pending,
                        &m_lane,
                        [this](std::string_view line) { m_log.emplace_back(line); },
                        m_clock,
                        cycles};
        asio::io_context io;
        bool ended = false;
        // Rethrowing passes an exception from the task to whoever runs the io_context, so it fails
        // the test instead of being lost.
        asio::co_spawn(io, run_update_task(std::move(task)), [&ended](std::exception_ptr thrown) {
            ended = true;
            if (thrown)
                std::rethrow_exception(thrown);
        });
        m_clock->run(io, Clock::Duration::max(), [&ended] { return ended; });
        // Catches a task that got stuck: the clock can also stop because nothing is left to run.
        ASSERT_TRUE(ended);
    }

    std::shared_ptr<ScriptedChecker> m_checker = std::make_shared<ScriptedChecker>();
    UpdateSlot m_slot;
    PendingUpdate m_pending;
    WorkThreads m_lane{1};
    std::vector<std::string> m_log;
    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>();
};

TEST_F(UpdateCycles, SixHoursAfterEachCycleAndOneDownloadPerVersion) {
    m_checker->checks = {std::optional<ReleaseInfo>{}, release("26.11.9"), release("26.11.9"),
                         release("26.11.9"), release("26.12.0")};
    run_cycles(5);
    // A check at once, then one 21,600 seconds after each cycle; none after the last.
    EXPECT_EQ(m_checker->check_times, (std::vector<Clock::Duration>{0h, 6h, 12h, 18h, 24h}));
    // Five cycles have four waits between them, 4 x 6 h; a wait after the last would make it 30 h.
    EXPECT_EQ(m_clock->elapsed(), 24h);
    EXPECT_EQ(m_checker->check_calls, 5);
    EXPECT_EQ(m_checker->downloads, 2) << "26.11.9 once, then 26.12.0";
    EXPECT_EQ(m_pending.get(), "26.12.0");
    EXPECT_TRUE(m_log.empty());
    // The newer package has replaced the older one in the slot, so a single take yields 26.12.0.
    auto staged = m_slot.take();
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, "26.12.0");
    EXPECT_EQ(staged->release.url, "https://u/26.12.0.deb");
}

TEST_F(UpdateCycles, FailuresAreLoggedAndLeaveTheStagedUpdate) {
    m_checker->checks = {release("26.11.9"),
                         failure(std::string("the update server answered HTTP 500")),
                         release("26.12.0")};
    run_cycles(1);
    m_checker->download_error = "the update package's signature does not verify";
    // The script goes on at its second answer: this run's first cycle gets the HTTP 500, and its
    // second is offered 26.12.0 but fails to download it. Both kinds of failure are logged with
    // the same prefix, and neither ends the task.
    run_cycles(2);
    EXPECT_EQ(m_log, (std::vector<std::string>{
                         "update check failed: the update server answered HTTP 500",
                         "update check failed: the update package's signature does not verify"}));
    // The pending version and the slot must agree, or the application would announce an update
    // that is not there to install.
    EXPECT_EQ(m_pending.get(), "26.11.9");
    EXPECT_TRUE(m_slot.holds_version("26.11.9"));
}

TEST_F(UpdateCycles, NothingOfferedNothingLogged) {
    // An empty optional is a successful answer meaning no update, unlike a failure, so it leaves
    // no log line.
    m_checker->checks = {std::optional<ReleaseInfo>{}};
    run_cycles(3);
    EXPECT_EQ(m_checker->downloads, 0);
    EXPECT_EQ(m_pending.get(), std::nullopt);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(UpdateCycles, ExitHookInstallsTheStagedPackageOnce) {
    ScriptedChecker checker;
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_TRUE(checker.installed.empty()) << "nothing staged, no installer";

    m_slot.store(StagedUpdate{"26.11.9", release("26.11.9"), {1, 2, 3}});
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    // The first call emptied the slot, so this one finds nothing and the package is not installed
    // twice.
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    ASSERT_EQ(checker.installed.size(), 1u);
    EXPECT_EQ(checker.installed[0].second, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(m_log.empty());

    checker.install_error = "the installer exited with status 3";
    // Stored anew because each earlier call took its package out.
    m_slot.store(StagedUpdate{"26.12.0", release("26.12.0"), {4}});
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    EXPECT_EQ(m_log,
              std::vector<std::string>{
                  "update 26.12.0 failed to install on exit: the installer exited with status 3"});

    // What installing throws is logged the same way; it never leaves the exit hook.
    checker.install_throws = true;
    m_log.clear();
    m_slot.store(StagedUpdate{"26.12.1", release("26.12.1"), {5}});
    install_staged_update(m_slot, checker,
                          [this](std::string_view line) { m_log.emplace_back(line); });
    // The wording between the prefix and the exception's text is left open, so the two are checked
    // separately.
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log[0].starts_with("update 26.12.1 failed to install on exit: ")) << m_log[0];
    EXPECT_NE(m_log[0].find("no room for the installer"), std::string::npos) << m_log[0];
}

} // namespace
} // namespace corvanta
