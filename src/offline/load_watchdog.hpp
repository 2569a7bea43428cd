#pragma once

#include "core/clock.hpp"
#include "core/url.hpp"
#include "offline/load_watch.hpp"
#include "offline/offline_page.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta {

// What the main frame's loads report, each event with the address it truly concerns.
enum class PageLoadEvent {
    Started,    // a navigation of the main frame began: the address being loaded
    Redirected, // the server sent the navigation on: the new address
    Committed,  // a new document replaced the old one: its address
    Failed,     // the load failed before it had a document: the address that failed
    ErrorShown, // the load failed and the engine put a page of its own (an error page, or a
                // blank one) in place of the old document, which is gone: the address that
                // failed
    Abandoned,  // the load ended without a new document (a download, a response without
                // content, one the policy refused): the address it was for
    Finished,   // the load ended: the document's address, or the address that failed
};

struct WatchdogTimings {
    std::chrono::milliseconds first_wait{12000};
    std::chrono::milliseconds first_wait_after_slow{60000};
    std::chrono::milliseconds extension{20000};
    int extensions = 3;
    std::chrono::milliseconds failure_pause{250};
};

// What the watchdog's tasks need from outside besides time. The host wires the real health
// probe, the standard error stream and the main window. The shipped timings are the constants
// above.
class WatchdogEnvironment {
  public:
    virtual ~WatchdogEnvironment() = default;
    [[nodiscard]] virtual asio::awaitable<bool> probe() = 0; // the application's server reachable?
    virtual void show_fallback(FallbackKind kind) = 0; // navigate the main window; errors ignored
    virtual void log(std::string_view line) = 0;
};

// Everything a task of the watchdog holds: the shared record, the environment and the clock its
// waits run on (real in the host; virtual in tests, so the 72-second schedules run in no time).
struct WatchdogShared {
    std::shared_ptr<LoadWatch> watch;
    std::shared_ptr<WatchdogEnvironment> environment;
    std::shared_ptr<Clock> clock;
    WatchdogTimings timings;
};

// The script that reports readiness: in a document of the application origin that carries the
// web application's script markers it calls shell_ready once the document is parsed.
[[nodiscard]] std::string readiness_script(const Origin& app_origin);

// The three tasks of one navigation (or of the first load, generation 1).
[[nodiscard]] asio::awaitable<void> early_probe(WatchdogShared shared, std::uint64_t generation);
[[nodiscard]] asio::awaitable<void> load_watchdog(WatchdogShared shared, std::uint64_t generation);
// With `settle_if_reachable`, a reachable server also closes the generation: a load that failed
// without a document left a ready page in place, and the watchdog must not replace it later.
[[nodiscard]] asio::awaitable<void> load_failure_check(WatchdogShared shared,
                                                       std::uint64_t generation,
                                                       bool settle_if_reachable = false);

// Starts the load watchdog of a generation in the background.
void start_load_watchdog(const asio::any_io_executor& executor, const WatchdogShared& shared,
                         std::uint64_t generation);

// The main webview's page-load handler: a navigation of the main frame to the application
// origin opens a generation and starts its early probe and watchdog; a finished load starts
// the load-failure check. Other origins (the fallback page, blank pages) start nothing. A load
// is judged by the address it is really for: when a redirect, the commit or a failure shows
// that address to be another than the one judged at the start, the judgement follows it.
// A load that ends without a new document leaves the old one in place: when that one was
// settled (ready, or nothing to watch), the load's generation is closed too, so no watchdog
// replaces a ready till later; when it was still loading, the generation stays open and
// watches it, also after a detour through another origin. A return from the fallback page
// that fails or ends without content shows the fallback page again, whose checks then start
// over; one cancelled by a newer load leaves the decision to that load.
// Runs on the UI thread only.
class PageLoadHandler {
  public:
    PageLoadHandler(const Url& app_url, SchemeForm form, WatchdogShared shared,
                    asio::any_io_executor executor)
        : m_origin(app_url.origin()), m_form(form), m_shared(std::move(shared)),
          m_executor(std::move(executor)) {}

    void on_event(PageLoadEvent event, std::string_view uri);
    // The web process behind the view ended: there is no document, settled or not, any more.
    void on_document_lost();

  private:
    void open();
    void close();
    // Follows a later, surer report of the address the load in progress is for.
    void judge(bool application);
    void ended_without_document(bool application);

    Origin m_origin;
    SchemeForm m_form;
    WatchdogShared m_shared;
    asio::any_io_executor m_executor;
    // Whether the main frame's document is the fallback page.
    bool m_on_fallback_page = false;
    // Whether the web process ended since the last document arrived.
    bool m_document_lost = false;

    // The load in progress: the generation it opened (0 when none is open), whether it was
    // ever judged to be for the application, whether the document it leaves needed no more
    // watching when it opened, and how it went.
    struct Load {
        std::uint64_t generation = 0;
        bool application = false;
        bool left_settled = false;
        bool committed = false;
        bool failed = false;
        bool abandoned = false;
        bool replaced = false; // the engine's own page took the old document's place
    } m_load;
};

} // namespace corvanta
