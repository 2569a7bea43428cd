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

UnresponsivePage::Report UnresponsivePage::on_report() {
    const auto now = m_clock->now();
    // Reports that stopped for the quiet period ended the stall before, whether or not anyone
    // asked.
    const bool fresh = !m_since || now - m_last >= m_quiet;
    const auto gap = now - m_last;
    m_last = now;
    if (fresh) {
        m_since = now;
        m_quiet = kFirstQuiet;
        return Report::Stalled;
    }
    m_quiet =
        std::clamp<std::chrono::steady_clock::duration>(2 * gap, kShortestQuiet, kLongestQuiet);
    if (now - *m_since < kReloadAfter)
        return Report::Waiting;
    m_since = now;
    return Report::Reload;
}

bool UnresponsivePage::recovered() {
    if (!m_since || m_clock->now() - m_last < m_quiet)
        return false;
    m_since.reset();
    return true;
}

std::optional<std::string> UnresponsivePage::log_line(Report report) {
    switch (report) {
    case Report::Stalled:
        return "corvanta: the page is not responding; waiting for it";
    case Report::Waiting:
        return std::nullopt;
    case Report::Reload:
        return "corvanta: the page has not responded for " + std::to_string(kReloadAfter.count()) +
               " s; loading it again";
    }
    return std::nullopt;
}

std::string UnresponsivePage::recovered_line() {
    return "corvanta: the page responds again";
}

} // namespace corvanta
