#include "offline/load_watchdog.hpp"
#include "offline/web_process_recovery.hpp"
#include "platform/fake/virtual_clock.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// The watchdog's world in virtual time: the server's health as the test scripts it, what the
// watchdog showed and logged, and when. Scheduled actions (a readiness report, a navigation)
// run at their instant on the clock the watchdog waits on.
class VirtualWorld final : public WatchdogEnvironment {
  public:
    explicit VirtualWorld(asio::io_context& io) : m_io(io) {}

    // Health is sampled when the probe starts and reported when it ends, so a server lost during
    // the wait still counts as up for this probe.
    asio::awaitable<bool> probe() override {
        ++probes;
        // Records starts, not answers: a probe listed at 72150 ms answers at 72200 ms when the
        // server is up.
        probe_times.push_back(now());
        const bool up = reachable(now());
        co_await clock->wait(up ? 50ms : probe_failure_takes);
        co_return up;
    }

    // Keeps every showing with its instant, so a page shown twice fails the size checks instead of
    // passing unseen.
    void show_fallback(FallbackKind kind) override { shown.push_back({now(), kind}); }
    void log(std::string_view line) override { logs.emplace_back(line); }

    void at(Ms when, std::function<void()> action) { clock->at(when, std::move(action)); }

    // Runs until nothing is left to happen or the clock passes `until`.
    void run(Ms until = 600s) { clock->run(m_io, until); }

    Ms now() const { return std::chrono::duration_cast<Ms>(clock->elapsed()); }

    // The fixture passes this same clock to the watchdog. With a clock of its own, the watchdog
    // would wait on time that run() does not advance.
    const std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Takes the instant so that a test can lose the server part way, as `now < 20s` does.
    std::function<bool(Ms)> reachable = [](Ms) { return true; };
    Ms probe_failure_takes = 4000ms;
    int probes = 0;
    std::vector<Ms> probe_times;
    std::vector<std::pair<Ms, FallbackKind>> shown;
    std::vector<std::string> logs;

  private:
    asio::io_context& m_io;
};

class Watchdog : public ::testing::Test {
  protected:
    Watchdog() { reset(); }

    // A fresh till: a new record, world and handler (for tables of cases in one test).
    void reset() {
        io.restart();
        world = std::make_shared<VirtualWorld>(io);
        shared = WatchdogShared{std::make_shared<LoadWatch>(), world, world->clock, {}};
        handler.emplace(*Url::parse("https://pos.example.test"), SchemeForm::OwnName, shared,
                        io.get_executor());
    }

    // What start-up does for the first load, then the webview's own navigation start.
    void start_up() {
        // Opens generation 1 by hand; the navigation below then opens generation 2. Tests that use
        // start_up() therefore see 2, not 1, as the current generation, and still expect a single
        // early probe.
        const auto first = shared.watch->generation.fetch_add(1) + 1;
        start_load_watchdog(io.get_executor(), shared, first);
        navigate();
    }
    void navigate(std::string uri = "https://pos.example.test/home/pos-start") {
        handler->on_event(PageLoadEvent::Started, uri);
    }
    // The document arrives and finishes loading.
    void finished(std::string uri = "https://pos.example.test/home/pos-start") {
        // The commit has to come first: a Finished without a Committed stands for a load that
        // brought no document, and the tests further down depend on that difference.
        handler->on_event(PageLoadEvent::Committed, uri);
        handler->on_event(PageLoadEvent::Finished, uri);
    }
    // The main frame's events of one load, in the engine's order.
    void events(std::vector<std::pair<PageLoadEvent, std::string>> sequence) {
        for (auto& [event, uri] : sequence)
            handler->on_event(event, uri);
    }

    // Declared first so that it is destroyed last: the world keeps a reference to it and the
    // handler was given its executor.
    asio::io_context io;
    std::shared_ptr<VirtualWorld> world;
    WatchdogShared shared;
    std::optional<PageLoadHandler> handler;
};

TEST_F(Watchdog, ReadinessWithinTwelveSecondsNeverFallsBack) {
    start_up();
    // Readiness at 8 s comes before the check due at 12 s, so that check neither probes nor shows
    // a page.
    world->at(8s, [&] { shell_ready(*shared.watch); });
    world->run();
    EXPECT_TRUE(world->shown.empty());
    EXPECT_EQ(world->probes, 1) << "only the early probe";
}

TEST_F(Watchdog, AReachableServerWithoutReadinessShowsSlowAfterTheFourthProbe) {
    start_up();
    // Adds the probe at 250 ms, the check made shortly after a load finishes. Tests that leave
    // finished() out do not see it.
    finished();
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
    // The early probe at 0, then 12 s and three extensions of 20 s, each after a 50 ms probe.
    EXPECT_EQ(world->probe_times,
              (std::vector<Ms>{0ms, 250ms, 12000ms, 32050ms, 52100ms, 72150ms}));
    // Each extension counts from the end of a probe: 12000 + 50 + 20000 = 32050, then 52100, then
    // 72150, and the last answer comes 50 ms later.
    EXPECT_EQ(world->shown[0].first, 72200ms);
    EXPECT_EQ(world->logs,
              std::vector<std::string>{"corvanta: app did not load; showing the Slow page"});
    // The flag outlives this load: it is what gives the next one its single long wait.
    EXPECT_TRUE(shared.watch->slow_shown.load());
}

TEST_F(Watchdog, AnUnreachableServerShowsOfflineSoonAfterTheLoadFinished) {
    world->reachable = [](Ms) { return false; };
    world->probe_failure_takes = 100ms; // refused at once
    start_up();
    // At 150 ms the early probe has already failed (it started at 0 and took 100 ms), so its
    // answer is there for the check to use.
    world->at(150ms, [&] {
        handler->on_event(PageLoadEvent::Failed, "https://pos.example.test/home/pos-start");
        handler->on_event(PageLoadEvent::Finished, "https://pos.example.test/home/pos-start");
    });
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    // 150 ms for the load to finish plus the 250 ms pause before the check.
    EXPECT_EQ(world->shown[0], (std::pair<Ms, FallbackKind>{400ms, FallbackKind::Offline}));
    EXPECT_EQ(world->probes, 1) << "the failure check trusts the early probe";
    // The wording tells the two paths apart: "load failed" comes from the check after a finished
    // load, "did not load" from the watchdog's own waiting.
    EXPECT_EQ(world->logs,
              std::vector<std::string>{"corvanta: app load failed; showing the Offline page"});
    // Showing the page settles generation 2 although the application never became ready, so the
    // watchdog still waiting for its 12 s shows no second page.
    EXPECT_EQ(shared.watch->ready_generation.load(), 2u);
    EXPECT_FALSE(shared.watch->slow_shown.load());
}

TEST_F(Watchdog, AServerLostLaterShowsOfflineAtTheNextProbe) {
    // The probes at 0, 250 and 12000 ms still succeed; the one at 32050 ms is the first to find
    // the server gone.
    world->reachable = [](Ms now) { return now < 20s; };
    start_up();
    finished();
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Offline);
    EXPECT_EQ(world->logs,
              std::vector<std::string>{"corvanta: app did not load; showing the Offline page"});
}

TEST_F(Watchdog, AfterSlowTheNextLoadGetsOneSixtySecondWait) {
    shared.watch->slow_shown = true;
    navigate(); // the fallback page's Reload
    world->run();
    // One wait of 60 s replaces the 12 s and the three extensions, so there is one probe after the
    // early one.
    EXPECT_EQ(world->probe_times, (std::vector<Ms>{0ms, 60000ms}));
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
}

TEST_F(Watchdog, AfterSlowTheFlagIsClearedEvenIfTheWatchdogEndsEarly) {
    shared.watch->slow_shown = true;
    navigate();
    world->at(1s, [&] { shell_ready(*shared.watch); });
    world->run();
    EXPECT_TRUE(world->shown.empty());
    // Were the flag cleared at the end of the long wait, a load that is ready after 1 s would
    // leave it set, and a later load would get the 60 s by mistake.
    EXPECT_FALSE(shared.watch->slow_shown.load());
}

TEST_F(Watchdog, ANewerNavigationClosesTheOlderGeneration) {
    start_up();
    // Opens generation 3, after the two of start_up(). Its own 12 s run until 22 s, so readiness
    // at 15 s is in time and is credited to 3.
    world->at(10s, [&] { navigate("https://pos.example.test/orders"); });
    world->at(15s, [&] { shell_ready(*shared.watch); });
    world->run();
    EXPECT_TRUE(world->shown.empty());
    EXPECT_EQ(shared.watch->generation.load(), 3u);
    EXPECT_EQ(shared.watch->ready_generation.load(), 3u);
}

TEST_F(Watchdog, OtherOriginsStartNothing) {
    for (std::string uri :
         {"corvanta-offline://localhost/?state=offline", "about:blank", "",
          "https://pos.example.test:8443/", "http://pos.example.test/", "https://other.test/"}) {
        // Both the start and the end of the load are sent, since either could start a probe. A
        // different port or scheme makes another origin even on the same host.
        navigate(uri);
        finished(uri);
    }
    world->run();
    EXPECT_EQ(shared.watch->generation.load(), 0u);
    EXPECT_EQ(world->probes, 0);
    // The same origin written differently: host names ignore case, and 443 is the default port of
    // https.
    navigate("https://POS.example.test:443/x");
    EXPECT_EQ(shared.watch->generation.load(), 1u);
}

constexpr const char* kStart = "https://pos.example.test/home/pos-start";
constexpr const char* kFallback = "corvanta-offline://localhost/?state=offline";
using E = PageLoadEvent;

TEST_F(Watchdog, TheReturnFromTheFallbackPageIsWatched) {
    // The fallback page's return, judged by the address being loaded: never ready, so Slow.
    events({{E::Started, kFallback}, {E::Committed, kFallback}, {E::Finished, kFallback}});
    events({{E::Started, kStart}, {E::Committed, kStart}, {E::Finished, kStart}});
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
    // The fallback page's own events opened no generation, so the return is the first.
    EXPECT_EQ(shared.watch->generation.load(), 1u);
}

TEST_F(Watchdog, AReturnFromTheFallbackPageWithoutADocumentShowsItAgainAtOnce) {
    // The server's health answers, but the start page fails, answers without content, or
    // sends the window elsewhere.
    const std::vector<std::vector<std::pair<PageLoadEvent, std::string>>> returns = {
        {{E::Started, kStart}, {E::Failed, kStart}, {E::Finished, kStart}},
        {{E::Started, kStart}, {E::ErrorShown, kStart}, {E::Finished, kStart}},
        {{E::Started, kStart}, {E::Abandoned, kStart}, {E::Finished, kStart}},
        {{E::Started, kStart},
         {E::Redirected, "https://other.test/"},
         {E::Abandoned, "https://other.test/"},
         {E::Finished, "https://other.test/"}},
    };
    for (const auto& sequence : returns) {
        reset();
        events({{E::Started, kFallback}, {E::Committed, kFallback}, {E::Finished, kFallback}});
        events(sequence);
        world->run();
        ASSERT_EQ(world->shown.size(), 1u) << sequence[1].second;
        EXPECT_EQ(world->shown[0], (std::pair<Ms, FallbackKind>{0ms, FallbackKind::Offline}));
        EXPECT_EQ(world->logs,
                  std::vector<std::string>{"corvanta: app load failed; showing the Offline page"});
        EXPECT_EQ(shared.watch->ready_generation.load(), shared.watch->generation.load());
    }
}

TEST_F(Watchdog, AFailedFirstLoadWithTheServerReachableIsLeftToTheWatchdog) {
    // Sets the counter as start-up would, without starting its watchdog. Unlike in the returns
    // above, no fallback page was committed before this load.
    shared.watch->generation = 1; // start-up's own
    events({{E::Started, kStart}, {E::Failed, kStart}, {E::Finished, kStart}});
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
    // The full series of waits has passed (12 s and three times 20 s, plus the probes), so the
    // failure itself showed nothing.
    EXPECT_GT(world->shown[0].first, 72s);
}

TEST_F(Watchdog, ALoadWithoutADocumentLeavesAPageStillLoadingWatched) {
    const std::string download = "https://pos.example.test/export.csv";
    const std::vector<std::vector<std::pair<PageLoadEvent, std::string>>> detours = {
        {{E::Started, download}, {E::Abandoned, download}, {E::Finished, download}},
        // Through another origin, refused there.
        {{E::Started, download},
         {E::Redirected, "https://other.test/"},
         {E::Abandoned, "https://other.test/"},
         {E::Finished, "https://other.test/"}},
    };
    for (const auto& detour : detours) {
        reset();
        shared.watch->generation = 1;
        events({{E::Started, kStart}, {E::Committed, kStart}, {E::Finished, kStart}});
        // At 3 s the start page is committed but not ready. The detour brings no document, so it
        // must not settle the watch on the page that stays in the window.
        world->at(3s, [&] { events(detour); });
        world->run();
        // The size names the failing detour: 3 events for the direct download, 4 for the
        // redirected one.
        ASSERT_EQ(world->shown.size(), 1u) << detour.size();
        EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
    }
}

TEST_F(Watchdog, AReturnCancelledByTheSlowViewIsNotTakenForAFailure) {
    // The fallback page's return hangs; the watchdog shows Slow, whose load cancels it.
    events({{E::Started, kFallback}, {E::Committed, kFallback}, {E::Finished, kFallback}});
    events({{E::Started, kStart}});
    // Stops after Slow has come up at about 72 s, so that the cancelled load's end can be
    // delivered afterwards.
    world->run(80s);
    ASSERT_EQ(world->shown.size(), 1u);
    // A Finished without a commit after a fallback page normally shows Offline at once. Here Slow
    // has already settled the generation, so nothing may be added.
    handler->on_event(E::Finished, kStart);
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
    EXPECT_EQ(world->logs,
              std::vector<std::string>{"corvanta: app did not load; showing the Slow page"});
}

TEST_F(Watchdog, AfterTheWebProcessEndedNothingCountsAsSettled) {
    // A ready till whose web process ended: the start page's load fails with the server
    // reachable, and the blank view is still watched.
    events({{E::Started, kStart}, {E::Committed, kStart}, {E::Finished, kStart}});
    shell_ready(*shared.watch);
    // Without this call the ready page would still count as being in the window, and the failed
    // load would be left alone, as in the "failed same-origin load" case of the table below.
    handler->on_document_lost();
    events({{E::Started, kStart}, {E::Failed, kStart}, {E::Finished, kStart}});
    world->run();
    ASSERT_EQ(world->shown.size(), 1u);
    EXPECT_EQ(world->shown[0].second, FallbackKind::Slow);
}

// Each load follows a ready application page; the last column says whether anything is left
// for a watchdog to show.
TEST_F(Watchdog, LoadsAreJudgedByTheAddressTheyAreFor) {
    struct Case {
        const char* what;
        std::vector<std::pair<PageLoadEvent, std::string>> sequence;
        bool watched;
    };
    const std::string other = "https://other.test/x";
    const std::string download = "https://pos.example.test/export.csv";
    const std::vector<Case> cases = {
        {"a same-origin download",
         {{E::Started, download}, {E::Abandoned, download}, {E::Finished, download}},
         false},
        {"a response without content",
         {{E::Started, "https://pos.example.test/204"},
          {E::Abandoned, "https://pos.example.test/204"},
          {E::Finished, "https://pos.example.test/204"}},
         false},
        {"a load cancelled by the page (no newer navigation)",
         {{E::Started, "https://pos.example.test/hang"},
          {E::Finished, "https://pos.example.test/hang"}},
         false},
        {"a failed same-origin load with the server reachable",
         {{E::Started, "https://pos.example.test/reset"},
          {E::Failed, "https://pos.example.test/reset"},
          {E::Finished, "https://pos.example.test/reset"}},
         false},
        {"a failed same-origin load whose page the engine replaced, with the server reachable",
         {{E::Started, "https://pos.example.test/reset"},
          {E::ErrorShown, "https://pos.example.test/reset"},
          {E::Finished, "https://pos.example.test/reset"}},
         true},
        {"another origin refused at its response",
         {{E::Started, other}, {E::Abandoned, other}, {E::Finished, other}},
         false},
        {"a redirect to another origin refused at its response",
         {{E::Started, "https://pos.example.test/out"},
          {E::Redirected, other},
          {E::Abandoned, other},
          {E::Finished, other}},
         false},
        {"a redirect through another origin back to the application",
         {{E::Started, kStart},
          {E::Redirected, other},
          {E::Redirected, kStart},
          {E::Committed, kStart},
          {E::Finished, kStart}},
         true},
        {"a start misjudged, corrected by the commit",
         {{E::Started, other}, {E::Committed, kStart}, {E::Finished, kStart}},
         true},
        {"an application page", {{E::Started, kStart}, {E::Committed, kStart}}, true},
    };
    for (const auto& c : cases) {
        reset();
        events({{E::Started, kStart}, {E::Committed, kStart}, {E::Finished, kStart}});
        shell_ready(*shared.watch);
        events(c.sequence);
        world->run();
        EXPECT_EQ(world->shown.size(), c.watched ? 1u : 0u) << c.what;
    }
}

TEST(WebProcessRecoveryRule, TheThirdEndWithinAMinuteShowsTheFallbackPageAfterGrowingPauses) {
    using Action = WebProcessRecovery::Action;
    using Decision = WebProcessRecovery::Decision;
    // Leaves the delay at its default, so the comparison also checks that a plain reload comes
    // without a pause.
    const Decision load{Action::LoadStartPage};
    auto offline = [](Ms delay) { return Decision{Action::ShowOffline, delay}; };
    struct Case {
        std::vector<int> seconds;
        std::vector<Decision> decisions;
    };
    // In the second row the end at 0 is exactly a minute old at 60 and no longer counts, while 30,
    // 60 and 61 make three. In the last row each end is the previous one plus the pause plus 1 s:
    // 12 + 8 + 1 = 21, 21 + 16 + 1 = 38, 38 + 32 + 1 = 71. There 64 s is cut to 60 s, and 71 + 60
    // + 1 = 132 still gets 60 s although the last end is over a minute old.
    const std::vector<Case> cases = {
        {{0, 10, 20, 30}, {load, load, offline(1s), offline(2s)}},
        // Ends a minute apart are each the first of their minute.
        {{0, 30, 60, 61}, {load, load, load, offline(1s)}},
        {{0, 100, 200}, {load, load, load}},
        // A process that dies a second after every load: the pauses double up to a minute
        // and stay there; once it has stayed up for two minutes, the start page again.
        {{0, 1, 2, 4, 7, 12, 21, 38, 71, 132, 400},
         {load, load, offline(1s), offline(2s), offline(4s), offline(8s), offline(16s),
          offline(32s), offline(60s), offline(60s), load}},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<VirtualClock>();
        clock->advance(1h); // a till that has been up a while
        WebProcessRecovery recovery(clock);
        std::vector<Decision> decisions;
        for (int second : c.seconds) {
            // Turns the row's absolute second into a step from the present time: going from 10 to
            // 20 advances 10 s.
            clock->advance(1h + std::chrono::seconds(second) - clock->elapsed());
            decisions.push_back(recovery.on_ended());
        }
        EXPECT_EQ(decisions, c.decisions) << c.seconds.back();
    }
}

// The engine reports a stalled page every few seconds while the stall lasts ("R" at a second),
// and the shell asks whether it is over a quiet period after each report ("?" at a second).
TEST(UnresponsivePageRule, WaitsOutAStallAndReloadsOnlyAfterThirtySecondsWithoutABreak) {
    using Report = UnresponsivePage::Report;
    struct Step {
        char kind; // 'R' a report, '?' a question
        int second;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string seen; // per step: S stalled, W waiting, L reload; + recovered, - not
    };
    const std::vector<Case> cases = {
        {"ten seconds",
         {{'R', 0}, {'R', 3}, {'R', 6}, {'R', 9}, {'?', 13}, {'?', 19}, {'?', 20}},
         "SWWW-+-"},
        {"forty seconds",
         {{'R', 0},
          {'R', 5},
          {'R', 10},
          {'R', 15},
          {'R', 20},
          {'R', 25},
          {'R', 29},
          {'R', 30},
          {'R', 35},
          {'R', 40},
          {'?', 50},
          {'?', 51}},
         "SWWWWWWLWW+-"},
        // Still stalled thirty seconds after the reload: once more.
        {"a minute",
         {{'R', 0},
          {'R', 5},
          {'R', 10},
          {'R', 15},
          {'R', 20},
          {'R', 25},
          {'R', 30},
          {'R', 35},
          {'R', 40},
          {'R', 45},
          {'R', 50},
          {'R', 55},
          {'R', 60}},
         "SWWWWWLWWWWWL"},
        // Two stalls with a break of twice the reports' pace between them: neither lasts 30 s.
        {"two stalls",
         {{'R', 0}, {'R', 8}, {'R', 16}, {'?', 26}, {'?', 32}, {'R', 32}, {'R', 40}, {'R', 48}},
         "SWW-+SWW"},
        // A break that nobody asked about still ends the stall.
        {"unasked break", {{'R', 0}, {'R', 5}, {'R', 10}, {'R', 30}}, "SWWS"},
        // At the pace the engine's documentation gives as its example: one stall, reloaded at
        // 30 s, over once the reports stop for twice that pace.
        {"every fifteen seconds",
         {{'R', 0}, {'R', 15}, {'?', 29}, {'R', 30}, {'R', 45}, {'?', 74}, {'?', 75}},
         "SW-LW-+"},
        // Before a second report tells the pace, a stall is not over at the engine's example.
        {"the first report", {{'R', 0}, {'?', 16}, {'R', 16}, {'?', 29}}, "S-W-"},
        {"no stall", {{'?', 5}}, "-"},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<VirtualClock>();
        clock->advance(1h);
        UnresponsivePage page(clock);
        std::string seen;
        for (const Step& step : c.steps) {
            clock->advance(1h + std::chrono::seconds(step.second) - clock->elapsed());
            if (step.kind == '?') {
                seen += page.recovered() ? '+' : '-';
                continue;
            }
            const Report report = page.on_report();
            seen += report == Report::Stalled ? 'S' : report == Report::Waiting ? 'W' : 'L';
        }
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST(UnresponsivePageRule, ForgettingAStallEndsItWithoutTheRecoveredLine) {
    auto clock = std::make_shared<VirtualClock>();
    UnresponsivePage page(clock);
    EXPECT_EQ(page.on_report(), UnresponsivePage::Report::Stalled);
    clock->advance(2s);
    page.forget();
    clock->advance(20s);
    EXPECT_FALSE(page.recovered());
    EXPECT_EQ(page.on_report(), UnresponsivePage::Report::Stalled);
    EXPECT_EQ(UnresponsivePage::log_line(UnresponsivePage::Report::Waiting), std::nullopt);
    EXPECT_EQ(UnresponsivePage::log_line(UnresponsivePage::Report::Stalled),
              "corvanta: the page is not responding; waiting for it");
}

} // namespace
} // namespace corvanta
