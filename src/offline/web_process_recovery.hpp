#pragma once

#include "core/clock.hpp"

#include <chrono>
#include <deque>
#include <memory>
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

} // namespace corvanta
