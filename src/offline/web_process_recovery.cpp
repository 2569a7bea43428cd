#include "offline/web_process_recovery.hpp"

namespace corvanta {

WebProcessRecovery::Action WebProcessRecovery::on_ended(std::chrono::steady_clock::time_point now) {
    while (!m_ends.empty() && now - m_ends.front() >= kWindow)
        m_ends.pop_front();
    m_ends.push_back(now);
    return m_ends.size() >= static_cast<std::size_t>(kEndsBeforeFallback) ? Action::ShowOffline
                                                                          : Action::LoadStartPage;
}

std::string WebProcessRecovery::log_line(std::string_view reason, Action action) {
    std::string line = "corvanta: the web process ";
    line += reason;
    line += action == Action::LoadStartPage ? "; loading the start page again"
                                            : "; showing the Offline page";
    return line;
}

} // namespace corvanta
