#pragma once

#include "core/clock.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// What the main window does when the web process behind it ends (a crash, the system ending
// it, its memory limit): the till's page comes back by itself. A page that keeps taking its
// process down is not loaded over and over: after a few ends in a short time the fallback page
// is shown instead, which returns to the application by itself once it can. From then on,
// until the process has stayed up for two minutes, every end shows the fallback page, each
// time after twice the pause of the one before (up to a minute), so a process that dies at
// every start never spins the till.
class WebProcessRecovery {
  public:
    enum class Action { LoadStartPage, ShowOffline };
    struct Decision {
        Action action;
        std::chrono::milliseconds delay{0};
        bool operator==(const Decision&) const = default;
    };

    static constexpr int kEndsBeforeFallback = 3;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kLongestDelay{60};
    static constexpr std::chrono::seconds kQuiet{120};

    explicit WebProcessRecovery(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    // Records an end, now by the clock, and says what to do about it, and after how long.
    [[nodiscard]] Decision on_ended();

    // The diagnostic line for an end and the action taken.
    [[nodiscard]] static std::string log_line(std::string_view reason, Action action);

  private:
    std::shared_ptr<Clock> m_clock;
    std::deque<std::chrono::steady_clock::time_point> m_ends;
    // Fallback pages shown since the process last stayed up for a while.
    int m_fallback_streak = 0;
};

// A page whose web process stops answering is busy, not gone: the open order is still in it,
// and the process may well answer again (a long script, a busy machine). An engine that says so
// repeats its report "every few seconds" for as long as it lasts ("for example, every 15
// seconds") and says nothing when it ends, so a stall is over once the reports have stopped for
// twice the time they came apart (quiet()), and, before a second report tells that time, for
// twice the engine's own example. Only a stall that has lasted kReloadAfter without a break has
// the page loaded again, once, and the count starts over from that load. Never counted as an
// end of the web process.
class UnresponsivePage {
  public:
    enum class Report {
        Stalled, // the first report of a stall
        Waiting, // a stall goes on
        Reload,  // a stall has lasted kReloadAfter since it began or since its last reload
    };

    static constexpr std::chrono::seconds kReloadAfter{30};
    // The quiet period before the reports' pace is known, and its bounds once it is.
    static constexpr std::chrono::seconds kFirstQuiet{30};
    static constexpr std::chrono::seconds kShortestQuiet{6};
    static constexpr std::chrono::seconds kLongestQuiet{40};

    explicit UnresponsivePage(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    // A report of the engine, now by the clock.
    [[nodiscard]] Report on_report();
    // Whether a stall has just ended: true once, when quiet() has gone by since its last report.
    [[nodiscard]] bool recovered();
    // How long after a report without another the stall counts as over.
    [[nodiscard]] std::chrono::steady_clock::duration quiet() const { return m_quiet; }
    // The page went another way (its process ended, the webview was made anew): a stall in
    // progress ends without a word.
    void forget() { m_since.reset(); }

    // The diagnostic line for a report, if it calls for one, and for the end of a stall.
    [[nodiscard]] static std::optional<std::string> log_line(Report report);
    [[nodiscard]] static std::string recovered_line();

  private:
    std::shared_ptr<Clock> m_clock;
    // While a stall lasts: when it began, or when the page was last loaded again in it.
    std::optional<std::chrono::steady_clock::time_point> m_since;
    std::chrono::steady_clock::time_point m_last{};
    std::chrono::steady_clock::duration m_quiet = kFirstQuiet;
};

} // namespace corvanta
