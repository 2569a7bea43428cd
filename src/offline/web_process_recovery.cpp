#include "offline/web_process_recovery.hpp"

#include <algorithm>

namespace corvanta {

WebProcessRecovery::Decision
WebProcessRecovery::on_ended(std::chrono::steady_clock::time_point now) {
    while (!m_ends.empty() && now - m_ends.front() >= kWindow)
        m_ends.pop_front();
    m_ends.push_back(now);
    const auto ends = static_cast<int>(m_ends.size());
    if (ends < kEndsBeforeFallback)
        return {Action::LoadStartPage};
    const int doublings = std::min(ends - kEndsBeforeFallback, 6);
    const std::chrono::milliseconds delay{1000LL << doublings};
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
