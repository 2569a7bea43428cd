#include "host/navigation_reports.hpp"

namespace corvanta {

void NumberedNavigationReports::starting(std::uint64_t id, const std::string& uri, bool redirected,
                                         bool allowed) {
    const bool going_on = redirected && m_current == id;
    if (!allowed) {
        // Refused at its start, it never began; refused at a redirect, its completion tells.
        if (going_on)
            m_refused = true;
        return;
    }
    if (going_on) {
        m_uri = uri;
        m_report(PageLoadEvent::Redirected, uri);
        return;
    }
    m_current = id;
    m_uri = uri;
    m_first_uri = uri;
    m_committed = false;
    m_refused = false;
    m_download = false;
    m_report(PageLoadEvent::Started, uri);
}

void NumberedNavigationReports::content_loading(std::uint64_t id, bool error_page,
                                                const std::string& source) {
    if (error_page)
        return;
    // A document whose navigation was never announced still replaced the old one.
    if (m_current != id) {
        m_current = id;
        m_refused = false;
        m_download = false;
    }
    m_uri = source;
    m_committed = true;
    m_report(PageLoadEvent::Committed, source);
}

void NumberedNavigationReports::became_download(const std::string& uri) {
    if (m_current && !m_committed && (uri == m_uri || uri == m_first_uri))
        m_download = true;
}

void NumberedNavigationReports::completed(std::uint64_t id, bool success, bool cancelled,
                                          const std::string& source) {
    // Replaced by a newer navigation, or never started: nothing to tell.
    if (m_current != id)
        return;
    m_current.reset();
    const std::string uri = std::move(m_uri);
    if (m_committed) {
        m_report(PageLoadEvent::Finished, source);
        return;
    }
    if (success || m_refused || m_download)
        m_report(PageLoadEvent::Abandoned, uri);
    else if (!cancelled)
        m_report(PageLoadEvent::ErrorShown, uri);
    // Stopped otherwise (a stop, a newer navigation the policy refused): it only ends.
    m_report(PageLoadEvent::Finished, uri);
}

} // namespace corvanta
