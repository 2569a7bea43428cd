#pragma once

#include "offline/load_watchdog.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvanta {

// The page-load events of an engine that numbers its main-frame navigations and reports them
// as a start (asked of the policy, again for each redirect), the start of a new document's
// content, and a completion that says whether it succeeded or was cancelled (WebView2). Turned
// into the events the load watchdog takes, with the meaning they have on every engine:
//
// - a navigation the policy refused at its start was never started: nothing is reported;
// - one the policy refused at a redirect, or one that ended without a document of its own (a
//   download, an answer without content), is abandoned, then finished, under its address;
// - one stopped otherwise before its document only finishes;
// - one that failed has the engine's own page (its error page, or a blank one when that is
//   off) in place of the old document: it is reported as such, then finished, under its
//   address; that page is no document of the address;
// - one that became a download ends as a failure (the engine's way), but leaves the old
//   document in place: it is abandoned, then finished;
// - one that a newer navigation replaced reports nothing more: the newer one reports its start;
// - a document whose navigation was never announced is committed all the same.
class NumberedNavigationReports {
  public:
    using Report = std::function<void(PageLoadEvent, const std::string& uri)>;
    explicit NumberedNavigationReports(Report report) : m_report(std::move(report)) {}

    // A main-frame navigation `id` asks to start at `uri`, or to go on there (`redirected`);
    // `allowed` is the navigation policy's answer.
    void starting(std::uint64_t id, const std::string& uri, bool redirected, bool allowed);
    // A new document's content began to load; `error_page` for the engine's own page of a load
    // that failed. `source` is the document's address.
    void content_loading(std::uint64_t id, bool error_page, const std::string& source);
    // A download of `uri` began: the navigation in progress turned into it when it was for that
    // address (at its start or after a redirect). Any other download (a link's with the
    // download attribute, a frame's) leaves the navigation as it is.
    void became_download(const std::string& uri);
    // Navigation `id` ended: succeeded, or cancelled (by the host or by the engine), or failed.
    void completed(std::uint64_t id, bool success, bool cancelled, const std::string& source);

  private:
    Report m_report;
    // The navigation whose start was reported, while it runs.
    std::optional<std::uint64_t> m_current;
    std::string m_uri;
    std::string m_first_uri; // before any redirect
    bool m_committed = false;
    bool m_refused = false; // refused at a redirect
    bool m_download = false;
};

} // namespace corvanta
