/*
 * Decides from the times of recent ends whether to load the start page again or show the fallback
 * page. Each on_ended call changes that record, so it belongs to exactly one end.
 */
#include "offline/web_process_recovery.hpp"

#include <algorithm>

namespace corvanta {

WebProcessRecovery::Decision WebProcessRecovery::on_ended() {
    const auto now = m_clock->now();
    if (m_ends.empty() || now - m_ends.back() >= kQuiet)
        m_fallback_streak = 0;
    while (!m_ends.empty() && now - m_ends.front() >= kWindow)
        m_ends.pop_front();
    m_ends.push_back(now);
    if (m_fallback_streak == 0 && static_cast<int>(m_ends.size()) < kEndsBeforeFallback)
        return {Action::LoadStartPage};
    // A streak of 0 gives 1 second, 1 gives 2, 5 gives 32; from 6 on, 64 is cut to 60.
    const std::chrono::milliseconds delay{1000LL << std::min(m_fallback_streak, 6)};
    ++m_fallback_streak;
    return {Action::ShowOffline, std::min<std::chrono::milliseconds>(delay, kLongestDelay)};
}

std::string WebProcessRecovery::log_line(std::string_view reason, Action action) {
    std::string line = "corvanta: the web process ";
    line += reason;
    line += action == Action::LoadStartPage ? "; loading the start page again"
                                            : "; showing the Offline page";
    return line;
}

} // namespace corvanta
