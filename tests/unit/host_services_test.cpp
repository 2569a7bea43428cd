/*
 * Builds the host's services on fakes and drives them as a page and a shell would. Commands go in
 * through the dispatcher and their settlements are waited for, while one shared log keeps the
 * order in which the update checker and the shell were told things. HostServicesTest supplies the
 * platform, the settings and a helper that blocks for one answer. HostCoreTest puts a HostCore and
 * a recording shell on top of assembled services. Work meant for the UI thread stays queued in
 * that shell until a test takes it and runs it, so its delay is checked as a value and not waited
 * out.
 */
#include "host/host_core.hpp"
#include "host/host_services.hpp"
#include "offline/offline_page.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_spooler.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/fake/virtual_clock.hpp"
#include "test_dir.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

namespace corvanta {
namespace {

// The application on a loopback address: should a watchdog task outlive a test's few
// milliseconds and probe, the probe stays on this machine.
constexpr const char* kAppUrl = "http://127.0.0.1:47999";
// Same text as kAppUrl because an origin is scheme, host and port, and that address has no path to
// drop.
constexpr const char* kAppOrigin = "http://127.0.0.1:47999";

// What happened to the services from outside, in order: the checker's abandon and install,
// and the shell letting its window go.
class EventLog {
  public:
    // Locked because entries can come from a thread other than the test's: one test runs shut_down
    // through std::async.
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Hands out a copy, so a test can erase the first entry from what it got without changing the
    // log.
    [[nodiscard]] std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Finds no update; records abandon and install.
class RecordingChecker final : public UpdateChecker {
  public:
    explicit RecordingChecker(std::shared_ptr<EventLog> log) : m_log(std::move(log)) {}

    // Success with an empty optional: the check worked and found no release, which is not the same
    // as a failure with a reason.
    Result<std::optional<ReleaseInfo>, std::string> check() override {
        return std::optional<ReleaseInfo>{};
    }
    Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo&) override {
        return failure(std::string("no downloads here"));
    }
    // The package size goes into the entry so that a test can tell the staged bytes arrived: {1,
    // 2, 3} under version 27.1.0 gives "install 27.1.0 (3 bytes)".
    Result<void, std::string> install(const ReleaseInfo& release,
                                      std::span<const std::uint8_t> package) override {
        m_log->add("install " + release.version + " (" + std::to_string(package.size()) +
                   " bytes)");
        return {};
    }
    void abandon() override { m_log->add("abandon"); }

  private:
    std::shared_ptr<EventLog> m_log;
};

// A credential store that never answers a read until let go, as a secret service that has
// stopped replying on the bus.
class StuckSecretStore final : public SecretStore {
  public:
    // Counts the call in, then waits. The wait gives up the mutex, so further calls can enter and
    // be counted while earlier ones are still stuck. After release, a call passes straight through
    // and reports that no value is stored.
    Result<std::optional<std::string>, SecretStoreFailure> get(const std::string&) override {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        ++m_returned;
        m_changed.notify_all();
        return std::optional<std::string>{};
    }
    Result<void, SecretStoreFailure> set(const std::string&, std::string_view) override {
        return {};
    }
    Result<void, SecretStoreFailure> clear(const std::string&) override { return {}; }

    // True once at least count reads have entered, false after ten seconds without that. The count
    // is a running total and is not lowered when a read returns.
    bool wait_entered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_entered >= count; });
    }
    bool wait_returned(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_returned >= count; });
    }
    int entered() {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    // The flag is not reset afterwards, so reads waiting now and reads that come later both get
    // through.
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    // Guards both counters and the flag. Readers and the test wait on the same condition variable
    // for different things, so changes use notify_all: notify_one could wake a waiter whose
    // condition still fails and leave the right one asleep.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    int m_returned = 0;
    bool m_released = false;
};

// The shell as the core sees it: loads and bring-forwards in order, and the work handed to
// the UI thread, held until the test runs it.
class RecordingShell final : public Shell {
  public:
    struct Queued {
        std::function<void()> work;
        std::chrono::milliseconds delay;
    };

    void load(const std::string& url) override { events.push_back("load " + url); }
    void bring_forward() override { events.push_back("bring forward"); }
    [[nodiscard]] SchemeForm scheme_form() const override { return form; }
    // Keeps the delay beside the work and starts no timer. Locked because tasks on the runtime's
    // threads may hand work over while the test reads the queue.
    void run_on_ui_thread(std::function<void()> work, std::chrono::milliseconds delay) override {
        std::lock_guard lock(m_mutex);
        m_queued.push_back({std::move(work), delay});
    }

    // Empties the queue under the lock and returns its content, so the test runs the work with the
    // mutex free. Work that queued more work would otherwise lock the same mutex twice.
    [[nodiscard]] std::vector<Queued> take_queued() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_queued, {});
    }

    // Has no lock, unlike the queue: the tests trigger loads and bring-forwards on their own
    // thread.
    std::vector<std::string> events;
    SchemeForm form = SchemeForm::OwnName;

  private:
    std::mutex m_mutex;
    std::vector<Queued> m_queued;
};

// The secret store, the log and the clock belong to the fixture as well as to the services, so a
// test can still read them after the services are gone.
class HostServicesTest : public ::testing::Test {
  protected:
    // Paths and spooler are new on each call; the secret store, log and clock are the fixture's.
    // The spooler knows one printer, Kitchen, and its script holds one poll, a printed job. The
    // checker factory writes to the log when called, which is why several tests drop the first
    // entry before they compare.
    PlatformServices fakes() {
        return {
            std::make_unique<FakePaths>(m_dir.path()), m_secrets,
            std::make_shared<FakeSpooler>(
                FakeSpooler::Script{.printers = {"Kitchen"},
                                    .polls = {JobSnapshot{job_bits::kPrinted, PrinterState{}}}}),
            [log = m_log](
                UpdateCheckerConfig config) -> Result<std::unique_ptr<UpdateChecker>, std::string> {
                log->add("checker for " + config.manifest_url + " at " + config.current_version);
                return std::unique_ptr<UpdateChecker>(std::make_unique<RecordingChecker>(log));
            },
            m_clock};
    }
    // The manifest address lies under the application's. The fake factory reads the manifest
    // address and the version from its config and does nothing with the key.
    static HostSettings settings() {
        return {kAppUrl, std::string(kAppUrl) + "/native/updates.json", "key", {"installer"}};
    }
    // Returns null after a recorded failure, so callers need ASSERT_TRUE before they use the
    // pointer. EXPECT is used here because gtest's fatal ASSERT works only in functions that
    // return void.
    std::unique_ptr<HostServices> assemble() {
        auto services = make_host_services(*materialize_embedded_context(), fakes(), settings());
        EXPECT_TRUE(services) << services.error();
        return services ? std::move(*services) : nullptr;
    }

    // Dispatches through the services' own dispatcher and waits for the settlement.
    static Settlement call(HostServices& services, std::string_view name,
                           std::string_view payload) {
        // The callback holds its own share of the promise: set_value may still be finishing on
        // another thread when get returns and this function's copy goes away. A promise takes one
        // value, so a second settlement of the same call would throw.
        auto promise = std::make_shared<std::promise<Settlement>>();
        auto future = promise->get_future();
        FakeWindow window;
        EXPECT_TRUE(services.dispatcher.dispatch(
            name, PayloadKind::Json, payload, window,
            [promise](Settlement settlement) { promise->set_value(std::move(settlement)); }))
            << name;
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        return future.get();
    }

    testing::TestDir m_dir;
    std::shared_ptr<FakeSecretStore> m_secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<EventLog> m_log = std::make_shared<EventLog>();
    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>();
};

// Each command is checked twice over, by its settlement and by the trace it leaves in a fake: a
// file under m_dir, an item in the secret store, an entry in the log.
TEST_F(HostServicesTest, RunsCommandsOnThePlatformItWasGiven) {
    auto services = assemble();
    ASSERT_TRUE(services);

    auto next = call(*services, "counter_next", R"({"seriesKey":"orders"})");
    EXPECT_EQ(next.outcome, Settlement::Outcome::Resolve) << next.json;
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "data" / "counters.json"))
        << "the counters live in the given platform's data folder";

    auto info = call(*services, "app_info", "{}");
    ASSERT_EQ(info.outcome, Settlement::Outcome::Resolve) << info.json;
    const Json answer = Json::parse(info.json);
    EXPECT_EQ(answer["appUrl"], std::string(kAppUrl) + "/");
    EXPECT_EQ(answer["updateManifestUrl"], std::string(kAppUrl) + "/native/updates.json");
    EXPECT_EQ(answer["pendingUpdate"], nullptr);

    auto stored =
        call(*services, "terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"1234"})");
    EXPECT_EQ(stored.outcome, Settlement::Outcome::Resolve) << stored.json;
    EXPECT_EQ(m_secrets->items.size(), 1u) << "secrets go to the given store";

    // The checker was made for this build's version and manifest, once.
    const auto version = materialize_embedded_context()->identity.version;
    // Compares the whole log, so a second checker, or an abandon or install while the services
    // still run, fails here too.
    EXPECT_EQ(m_log->events(), std::vector<std::string>{"checker for " + std::string(kAppUrl) +
                                                        "/native/updates.json at " + version});
}

// A system without an update checker of its own yet: the services run, no check is made and
// the exit installs nothing.
TEST_F(HostServicesTest, RunWithoutAnUpdateCheckerAndExitCleanly) {
    PlatformServices platform = fakes();
    // A null factory is accepted. A factory that is there but fails ends the assembly instead, as
    // FailsWithTheReasonAndStartsNothing expects.
    platform.make_update_checker = nullptr;
    auto made =
        make_host_services(*materialize_embedded_context(), std::move(platform), settings());
    ASSERT_TRUE(made) << made.error();
    // The Result still owns the services, so made has to stay in scope for as long as this
    // reference is used.
    auto& services = **made;
    EXPECT_EQ(services.update_checker, nullptr);
    auto info = call(services, "app_info", "{}");
    EXPECT_EQ(info.outcome, Settlement::Outcome::Resolve) << info.json;
    // Read right after shut_down without waiting, so the callback must have run before shut_down
    // returns.
    bool released = false;
    services.shut_down([&] { released = true; });
    EXPECT_TRUE(released);
    EXPECT_TRUE(m_log->events().empty());
}

// Printing reads the services' clock: an approval that is still open in the virtual time, and
// long over in the real one, prints.
TEST_F(HostServicesTest, PrintingReadsTheServicesClock) {
    auto services = assemble();
    ASSERT_TRUE(services);
    // One minute past the virtual now, as milliseconds since the epoch, the form in which
    // deadlineMs is passed.
    const auto open_until = std::chrono::duration_cast<std::chrono::milliseconds>(
                                (m_clock->wall_now() + std::chrono::minutes(1)).time_since_epoch())
                                .count();
    const std::string deadline = std::to_string(open_until);

    // Two bytes go in and bytesWritten says 2. A job turned down for its deadline would not give
    // this answer.
    auto spooled =
        call(*services, "print_system",
             R"({"printerName":"Kitchen","bytes":[27,64],"deadlineMs":)" + deadline + "}");
    EXPECT_EQ(spooled.json, R"({"bytesWritten":2})");
}

// The window label is "main" in all three checks. Only the origin differs in the last one, so the
// label alone earns no grant.
TEST_F(HostServicesTest, GrantsTheApplicationOriginItsCommands) {
    auto services = assemble();
    ASSERT_TRUE(services);
    const Authority& authority = services->context.authority;
    EXPECT_TRUE(authority.allows({"main", kAppOrigin}, "counter_next"));
    EXPECT_TRUE(authority.allows({"main", kAppOrigin}, "app_info"));
    EXPECT_FALSE(authority.allows({"main", "https://pos.example.test"}, "counter_next"));
}

// The exit's order: nothing of the update task may hold the runtime's end, the runtime's tasks
// may still reach the window, and the installer runs once the till is closed.
TEST_F(HostServicesTest, ShutsDownInTheExitOrder) {
    auto services = assemble();
    ASSERT_TRUE(services);
    // Stages an update by hand, with version, release and a package of three bytes, so that the
    // exit has something to install.
    services->update_slot.store({"27.1.0", ReleaseInfo{.version = "27.1.0"}, {1, 2, 3}});

    // The callback reads the runtime's state at the moment the window is let go, which puts the
    // proof that the runtime had stopped first into the log itself.
    services->shut_down([&] {
        m_log->add(std::string("shell released, runtime ") +
                   (services->runtime.io().stopped() ? "stopped" : "running"));
    });
    // A second call must neither run its callback nor install again, and destroying the services
    // must not repeat a step either. Any of these would add an entry to the log and fail the
    // comparison.
    services->shut_down([&] { m_log->add("shell released twice"); });
    services.reset();

    auto events = m_log->events();
    ASSERT_FALSE(events.empty());
    events.erase(events.begin()); // the checker being made
    EXPECT_EQ(events, (std::vector<std::string>{"abandon", "shell released, runtime stopped",
                                                "install 27.1.0 (3 bytes)"}));
}

// Secrets that never come back hold their own lane and nothing else: counters and exports
// answer as usual, further secret calls wait for a thread of their own lane, and the exit
// neither waits for the stuck calls nor skips the staged update; what the store answers after
// that reaches no one.
TEST_F(HostServicesTest, AStuckSecretStoreHoldsUpNeitherTheOtherServicesNorTheExit) {
    auto stuck = std::make_shared<StuckSecretStore>();
    PlatformServices platform = fakes();
    platform.secrets = stuck;
    auto made =
        make_host_services(*materialize_embedded_context(), std::move(platform), settings());
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<HostServices> services = std::move(*made);

    // Two more calls than the lane's four threads: four get stuck inside the store and two wait in
    // line. A lane that grew would show up as a fifth read.
    constexpr int kSecretCalls = 6;
    FakeWindow window;
    // Shared with the callbacks, so the counter is still there for an answer that comes very late.
    auto secrets_settled = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kSecretCalls; ++i)
        ASSERT_TRUE(services->dispatcher.dispatch(
            "terminal_secret_get", PayloadKind::Json, R"({"key":"corvanta.terminal.pin"})", window,
            [secrets_settled](Settlement) { ++*secrets_settled; }));
    // All four threads must be stuck before the other services are tried. Otherwise the counter
    // could answer while the lane still had room, and the test would show nothing.
    ASSERT_TRUE(stuck->wait_entered(4));

    auto next = call(*services, "counter_next", R"({"seriesKey":"orders"})");
    EXPECT_EQ(next.outcome, Settlement::Outcome::Resolve) << next.json;
    EXPECT_EQ(next.json, "1");
    auto saved = call(*services, "save_text_file",
                      R"({"fileName":"z.csv","mimeType":"text/csv","contents":"a;b"})");
    EXPECT_EQ(saved.outcome, Settlement::Outcome::Resolve) << saved.json;
    EXPECT_EQ(stuck->entered(), 4) << "the secrets' lane grew past its threads";
    EXPECT_EQ(*secrets_settled, 0);

    services->update_slot.store({"27.1.0", ReleaseInfo{.version = "27.1.0"}, {1, 2, 3}});
    // Runs on a thread of its own so that the test can stop waiting for an exit that hangs and
    // report it.
    auto exit = std::async(std::launch::async,
                           [&] { services->shut_down([&] { m_log->add("shell released"); }); });
    // A bound for a hang, not a measure: without it a stuck store keeps the exit for ever.
    const bool ended = exit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before get: if the exit is waiting for the store, get would block for as long as
    // the store does, and the failure would never be reported.
    if (!ended)
        stuck->release();
    exit.get();
    ASSERT_TRUE(ended) << "the exit waited for the stuck secret store";
    auto events = m_log->events();
    ASSERT_FALSE(events.empty());
    events.erase(events.begin());
    EXPECT_EQ(events,
              (std::vector<std::string>{"abandon", "shell released", "install 27.1.0 (3 bytes)"}));
    // Destroys the services while four reads are still blocked inside the store. The test's own
    // pointer keeps the store alive for them.
    services.reset();

    // The store answers at last: the calls under way end, the waiting ones never ran, and none
    // of it reaches a page that is gone.
    stuck->release();
    ASSERT_TRUE(stuck->wait_returned(4));
    // A read is counted as returned just before it really returns, so whatever is done with its
    // answer happens later. The pause gives a late answer, or one of the two waiting calls, time
    // to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stuck->entered(), 4);
    EXPECT_EQ(*secrets_settled, 0) << "an answer reached a page that is gone";
}

TEST_F(HostServicesTest, ARushOfCounterCallsQueuesForNumbersRatherThanBeingRefused) {
    auto made = make_host_services(*materialize_embedded_context(), fakes(), settings());
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<HostServices> services = std::move(*made);

    // Far more than the counters' one thread takes at once: a page's burst of tickets.
    constexpr int kCalls = 600;
    // The callbacks use the mutex, condition variable and list below by reference, so these must
    // stay in scope until the last of the 600 answers is in.
    FakeWindow window;
    std::mutex mutex;
    std::condition_variable settled;
    std::vector<Settlement> answers;
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(services->dispatcher.dispatch("counter_next", PayloadKind::Json,
                                                  R"({"seriesKey":"receipts/2027-01-03"})", window,
                                                  [&](Settlement answer) {
                                                      // Answers can arrive while the loop is still
                                                      // dispatching, hence the lock. Notifying with it
                                                      // held means the test cannot wake, finish and
                                                      // destroy the condition variable before this
                                                      // callback is done with it.
                                                      std::lock_guard lock(mutex);
                                                      answers.push_back(std::move(answer));
                                                      settled.notify_all();
                                                  }));
    std::unique_lock lock(mutex);
    // A bound for a hang, not a measure.
    ASSERT_TRUE(settled.wait_for(lock, std::chrono::seconds(120),
                                 [&] { return answers.size() == kCalls; }));
    // A set drops repeats: had two calls got the same number, 600 answers would leave 599 entries
    // or fewer.
    std::set<std::string> numbers;
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.outcome, Settlement::Outcome::Resolve) << answer.json;
        numbers.insert(answer.json);
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kCalls)) << "a number was issued twice";
    // A new series starts at 1, as the stuck store test sees, so 600 calls without a gap reach
    // exactly 600.
    EXPECT_TRUE(numbers.contains(std::to_string(kCalls)));
}

// A staged update is installed by shut_down alone. Here the destructor ends the services instead,
// so the checker is abandoned and the package stays unused.
TEST_F(HostServicesTest, EndedWithoutAnExitInstallsNothing) {
    auto services = assemble();
    ASSERT_TRUE(services);
    services->update_slot.store({"27.1.0", ReleaseInfo{.version = "27.1.0"}, {1, 2, 3}});
    services.reset();
    auto events = m_log->events();
    ASSERT_FALSE(events.empty());
    // Skips the entry for the checker being made. The check above makes begin() + 1 valid, since
    // it is past the end of an empty vector.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
              std::vector<std::string>{"abandon"});
}

TEST_F(HostServicesTest, FailsWithTheReasonAndStartsNothing) {
    // Each row spoils one thing in an otherwise working setup and names the text the error must
    // begin with.
    struct Row {
        const char* name;
        std::function<void(PlatformServices&, HostSettings&)> change;
        std::string error;
    };
    const std::vector<Row> rows{
        {"no data folder",
         [](PlatformServices& platform, HostSettings&) {
             platform.paths = std::make_unique<FakePaths>(std::nullopt);
         },
         "unknown path"},
        {"no checker",
         [](PlatformServices& platform, HostSettings&) {
             // The host puts its own words in front of the factory's reason, and the row expects
             // both parts.
             platform.make_update_checker =
                 [](UpdateCheckerConfig) -> Result<std::unique_ptr<UpdateChecker>, std::string> {
                 return failure(std::string("the key is not base64"));
             };
         },
         "the update checker could not be set up: the key is not base64"},
        {"no application address",
         [](PlatformServices&, HostSettings& settings) { settings.app_url = "pos"; },
         "invalid app URL: "},
    };
    for (const Row& row : rows) {
        // Platform and settings are built anew for each row, so one row's change does not reach
        // the next.
        PlatformServices platform = fakes();
        HostSettings changed = settings();
        row.change(platform, changed);
        auto services =
            make_host_services(*materialize_embedded_context(), std::move(platform), changed);
        ASSERT_FALSE(services) << row.name;
        // Compares as many characters as the row gives. What follows "invalid app URL: " is
        // therefore left open.
        EXPECT_EQ(services.error().substr(0, row.error.size()), row.error) << row.name;
    }
}

// Adds a core and a recording shell to the services. A fatal failure in SetUp makes gtest skip the
// test body, so the tests use m_services and m_core without checking them.
class HostCoreTest : public HostServicesTest {
  protected:
    void SetUp() override {
        m_services = assemble();
        ASSERT_TRUE(m_services);
        m_core.emplace(*m_services, m_shell);
    }
    // Ends the core before the services it was built on, the reverse of SetUp. Both resets do
    // nothing on an empty member, which matters because TearDown runs even when SetUp failed
    // halfway.
    void TearDown() override {
        m_core.reset();
        m_services.reset();
    }

    [[nodiscard]] std::string start_page() const {
        return std::string(kAppUrl) + "/home/pos-start";
    }

    std::unique_ptr<HostServices> m_services;
    RecordingShell m_shell;
    std::optional<HostCore> m_core;
};

TEST_F(HostCoreTest, OpensTheStartPageInTheMainWindow) {
    EXPECT_EQ(m_core->main_window().label, "main");
    EXPECT_EQ(m_core->main_window().url, start_page());
    m_core->open_start_page();
    EXPECT_EQ(m_shell.events, std::vector<std::string>{"load " + start_page()});
    EXPECT_EQ(m_services->watch->generation.load(), 1u) << "the first load is generation 1";
}

// Ends of the web process close together: the start page at once for the first two, then the
// fallback page after a pause that doubles. The virtual time stands still, so every end falls in
// one window.
TEST_F(HostCoreTest, AnswersTheWebProcessEndingAsRecoveryDecides) {
    using std::chrono::milliseconds;
    // A number beyond that of a first load, so that ready_generation reading 4 further down shows
    // it was brought up to the current load.
    m_services->watch->generation = 4;
    const std::optional<milliseconds> start_page_at_once;
    // An empty entry means the start page, loaded at once; a value is the pause before the
    // fallback page. Ends 0 and 1 thus expect a load and an empty queue, end 2 a pause of 1000 ms
    // and end 3 one of 2000 ms.
    const std::optional<milliseconds> expected[] = {start_page_at_once, start_page_at_once,
                                                    milliseconds(1000), milliseconds(2000)};
    for (std::size_t end = 0; end < std::size(expected); ++end) {
        // Cleared for each end, so that a round sees only its own loads.
        m_shell.events.clear();
        m_core->on_web_process_ended("crashed");
        auto queued = m_shell.take_queued();
        if (!expected[end]) {
            EXPECT_EQ(m_shell.events, std::vector<std::string>{"load " + start_page()}) << end;
            EXPECT_TRUE(queued.empty()) << end;
            continue;
        }
        EXPECT_TRUE(m_shell.events.empty()) << "the fallback page waits for its pause; " << end;
        EXPECT_EQ(m_services->watch->ready_generation.load(), 4u)
            << "the lost page's watch is over; " << end;
        ASSERT_EQ(queued.size(), 1u) << end;
        EXPECT_EQ(queued[0].delay, *expected[end]) << end;
        // The page's address is the one the shell's webview serves it at.
        const bool http_form = end == std::size(expected) - 1;
        // Set after the work was queued and before it runs. In the last round the form was still
        // OwnName at queueing, yet the http address is expected, so the address must be worked out
        // when the work runs.
        m_shell.form = http_form ? SchemeForm::HttpLocalhost : SchemeForm::OwnName;
        queued[0].work();
        EXPECT_EQ(m_shell.events,
                  std::vector<std::string>{
                      http_form ? "load http://corvanta-offline.localhost/?state=offline"
                                : "load corvanta-offline://localhost/?state=offline"})
            << end;
    }
}

TEST_F(HostCoreTest, FollowsSignInLinksFromAFirstOrASecondStart) {
    const std::string valid = "ai.corvanta.client://auth/callback?code=abc";
    const std::string callback = "load " + std::string(kAppUrl) + "/auth/callback?code=abc";
    struct Row {
        bool second_start;
        std::vector<std::string> arguments;
        std::vector<std::string> events;
    };
    const std::vector<Row> rows{
        {true, {"corvanta-host", valid}, {callback, "bring forward"}},
        {true, {"corvanta-host"}, {"bring forward"}},
        {true,
         {"corvanta-host", "ai.corvanta.client://login/callback?code=abc"},
         {"bring forward"}},
        {true,
         {"corvanta-host", std::string(kAppUrl) + "/auth/callback?code=abc"},
         {"bring forward"}},
        // A second start passes one link or none.
        {true, {"corvanta-host", valid, valid}, {"bring forward"}},
        {false,
         {"corvanta-host", "ai.corvanta.client://login/callback?code=abc", valid},
         {callback}},
        {false, {"corvanta-host"}, {}},
    };
    for (const Row& row : rows) {
        m_shell.events.clear();
        if (row.second_start)
            m_core->on_second_start(row.arguments);
        else
            m_core->follow_start_links(row.arguments);
        EXPECT_EQ(m_shell.events, row.events)
            << (row.second_start ? "second start " : "first start ") << row.arguments.back();
    }
}

// Answers are JSON text, so the plain strings are quoted through json_string before comparing. A
// name that is not the shell's, such as app_info, gives an empty result and no error settlement;
// that command is the dispatcher's to answer.
TEST_F(HostCoreTest, AnswersTheShellsOwnCommands) {
    FakeWindow window;
    const Identity identity = materialize_embedded_context()->identity;
    auto version = m_core->shell_command(kShellAppVersion, window);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->json, json_string(identity.version));
    auto name = m_core->shell_command(kShellAppName, window);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->json, json_string(identity.product_name));
    auto title = m_core->shell_command(kShellWindowTitle, window);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->json, json_string(window.title()));
    EXPECT_FALSE(m_core->shell_command("app_info", window));
}

// The watchdog's tasks run on the runtime: the fallback page reaches the window through the
// UI thread only.
TEST_F(HostCoreTest, WatchdogShowsTheFallbackPageThroughTheUiThread) {
    HostWatchdogEnvironment environment(m_services->app_url(), m_shell);
    environment.show_fallback(FallbackKind::Slow);
    // A load at this point would mean the environment had called the shell directly from the
    // calling thread.
    EXPECT_TRUE(m_shell.events.empty());
    auto queued = m_shell.take_queued();
    ASSERT_EQ(queued.size(), 1u);
    queued[0].work();
    // The expected address is built for the same kind, so the queued work must have kept Slow and
    // not fallen back to another kind.
    EXPECT_EQ(m_shell.events,
              std::vector<std::string>{"load " + fallback_url(FallbackKind::Slow).text()});
}

// For a foreign address the test rules out Allow and leaves open which other decision is taken.
TEST_F(HostCoreTest, KeepsTheMainWindowOnTheApplication) {
    EXPECT_EQ(m_core->judge_navigation(std::string(kAppUrl) + "/orders"),
              NavigationDecision::Allow);
    EXPECT_NE(m_core->judge_navigation("https://elsewhere.example.test/"),
              NavigationDecision::Allow);
}

} // namespace
} // namespace corvanta
