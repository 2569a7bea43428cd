#include "offline/load_watchdog.hpp"

#include "core/exception_text.hpp"
#include "core/json.hpp"

#include <asio/co_spawn.hpp>

namespace corvanta {

namespace {

// Generation 5 is pending while the counter still says 5 and ready_generation is at most 4.
// Opening 6 or raising ready_generation to 5 ends it.
bool pending(const LoadWatch& watch, std::uint64_t generation) {
    return watch.generation.load() == generation && watch.ready_generation.load() < generation;
}

} // namespace

// Json turns the origin into a quoted, escaped script literal. The markers are looked for inside
// report, once parsing is over, since script tags further down would be missed before that.
std::string readiness_script(const Origin& app_origin) {
    return "(function () {\n"
           "  if (window.location.origin !== " +
           Json(app_origin.serialize()).dump() +
           ") return;\n"
           "  function report() {\n"
           "    if (!('__next_f' in window) && "
           "!document.querySelector('script[src*=\"/_next/\"]')) return;\n"
           "    var bridge = window.__CORVANTA__;\n"
           "    if (bridge && typeof bridge.invoke === 'function') {\n"
           "      bridge.invoke('shell_ready').catch(function () {});\n"
           "    }\n"
           "  }\n"
           "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', "
           "report);\n"
           "  else report();\n"
           "})();";
}

// Records only a failure, which spares load_failure_check a probe of its own; a success leaves no
// trace. `shared` is taken by value so that the suspended coroutine keeps its own pointers.
asio::awaitable<void> early_probe(WatchdogShared shared, std::uint64_t generation) {
    const bool reachable = co_await shared.environment->probe();
    if (!reachable)
        raise_to_at_least(shared.watch->failed_probe_generation, generation);
}

// With the default timings and a reachable server, probes follow waits ending at 12, 32, 52 and 72
// seconds, not counting the probes' own time, and the last one shows the Slow page. The first
// probe that fails shows the Offline page at once.
asio::awaitable<void> load_watchdog(WatchdogShared shared, std::uint64_t generation) {
    LoadWatch& watch = *shared.watch;
    // Read and cleared in one step, so one Slow page affects one later watchdog: that one waits 60
    // seconds and has no extensions left.
    const bool after_slow = watch.slow_shown.exchange(false);
    int extensions_used = after_slow ? shared.timings.extensions : 0;
    auto wait = after_slow ? shared.timings.first_wait_after_slow : shared.timings.first_wait;
    FallbackKind kind;
    for (;;) {
        co_await shared.clock->wait(wait);
        if (!pending(watch, generation))
            co_return;
        const bool reachable = co_await shared.environment->probe();
        // The page may have become ready, or a newer load begun, while the probe was out.
        if (!pending(watch, generation))
            co_return;
        if (reachable && extensions_used < shared.timings.extensions) {
            ++extensions_used;
            wait = shared.timings.extension;
            continue;
        }
        kind = reachable ? FallbackKind::Slow : FallbackKind::Offline;
        break;
    }
    shared.environment->log("corvanta: app did not load; showing the " +
                            std::string(fallback_kind_name(kind)) + " page");
    // Set before the page is shown, so that a load started from that page already finds it.
    if (kind == FallbackKind::Slow)
        watch.slow_shown.store(true);
    shared.environment->show_fallback(kind);
}

asio::awaitable<void> load_failure_check(WatchdogShared shared, std::uint64_t generation,
                                         bool settle_if_reachable) {
    LoadWatch& watch = *shared.watch;
    // A newer load or a ready report during the pause ends the check, and an early probe that
    // fails in it makes the second probe needless.
    co_await shared.clock->wait(shared.timings.failure_pause);
    if (!pending(watch, generation))
        co_return;
    bool reachable = false;
    if (watch.failed_probe_generation.load() != generation)
        reachable = co_await shared.environment->probe();
    if (!pending(watch, generation))
        co_return;
    if (reachable) {
        // Raising the number also stops this generation's watchdog; otherwise a reachable server
        // changes nothing here and the watchdog goes on.
        if (settle_if_reachable)
            raise_to_at_least(watch.ready_generation, generation);
        co_return;
    }
    shared.environment->log("corvanta: app load failed; showing the Offline page");
    // Closed before the page is shown, so that the watchdog still waiting on this generation does
    // not show a second one.
    raise_to_at_least(watch.ready_generation, generation);
    shared.environment->show_fallback(FallbackKind::Offline);
}

void start_load_watchdog(const asio::any_io_executor& executor, const WatchdogShared& shared,
                         std::uint64_t generation) {
    asio::co_spawn(executor, load_watchdog(shared, generation), log_if_thrown("a load watchdog"));
}

void PageLoadHandler::on_event(PageLoadEvent event, std::string_view uri) {
    auto url = Url::parse(uri);
    const bool application = url && url->origin() == m_origin;
    switch (event) {
    case PageLoadEvent::Started:
        m_load = Load{};
        if (application)
            open();
        break;
    case PageLoadEvent::Redirected:
        judge(application);
        break;
    case PageLoadEvent::Committed:
        judge(application);
        m_load.committed = true;
        m_document_lost = false;
        m_on_fallback_page = url && is_offline_page_url(*url, m_form);
        break;
    case PageLoadEvent::Failed:
        judge(application);
        m_load.failed = true;
        break;
    case PageLoadEvent::ErrorShown:
        // Nothing of the page that was there is left to stay ready, or to watch.
        judge(application);
        m_load.failed = true;
        m_load.left_settled = false;
        m_load.replaced = true;
        break;
    case PageLoadEvent::Abandoned:
        m_load.abandoned = true;
        break;
    case PageLoadEvent::Finished:
        if (!m_load.committed) {
            ended_without_document(application);
            if (m_load.replaced)
                m_on_fallback_page = false;
        } else if (application)
            asio::co_spawn(m_executor,
                           load_failure_check(m_shared, m_shared.watch->generation.load()),
                           log_if_thrown("a load-failure check"));
        m_load = Load{};
        break;
    }
}

void PageLoadHandler::on_document_lost() {
    // The generation is forgotten but not closed, so its watchdog keeps running for the view that
    // is now empty.
    m_load = Load{};
    m_on_fallback_page = false;
    m_document_lost = true;
}

void PageLoadHandler::ended_without_document(bool application) {
    if (m_on_fallback_page && m_load.application) {
        if (!m_load.failed && !m_load.abandoned) {
            // Cancelled: whatever cancelled it (the watchdog's own fallback page, a sign-in
            // link) is the next load, and decides.
            close();
            return;
        }
        // The fallback page gave up its own checks when it sent the window back: left on it,
        // the till would wait for a restart. It is shown anew, and its checks start over.
        close();
        m_shared.environment->log("corvanta: app load failed; showing the Offline page");
        m_shared.environment->show_fallback(FallbackKind::Offline);
        return;
    }
    if (m_load.failed && application) {
        // Unreachable: the fallback page, as for any failed load. Reachable: the document
        // that stays is the one to watch, or to leave alone if it was ready.
        asio::co_spawn(
            m_executor,
            load_failure_check(m_shared, m_shared.watch->generation.load(), m_load.left_settled),
            log_if_thrown("a load-failure check"));
        return;
    }
    // A download from a ready page: generation 7 opened over a ready 6, and closing it raises
    // ready_generation to 7, so the watchdog of 7 leaves the page alone.
    if (m_load.left_settled)
        close();
    else if (m_load.application && m_load.generation == 0)
        open(); // the page still loading lost its watch to a detour: it gets one again
}

void PageLoadHandler::open() {
    LoadWatch& watch = *m_shared.watch;
    // Judged once per load, when it first opens: a detour through another origin closes the
    // generation, and the page it leaves is no more settled for that.
    if (!m_load.application)
        m_load.left_settled =
            !m_document_lost && watch.ready_generation.load() >= watch.generation.load();
    // Must follow the left_settled test: once the counter is raised, the old page would no longer
    // count as ready. fetch_add returns the old value, hence the + 1.
    const std::uint64_t generation = watch.generation.fetch_add(1) + 1;
    m_load.generation = generation;
    m_load.application = true;
    asio::co_spawn(m_executor, early_probe(m_shared, generation), log_if_thrown("a health probe"));
    start_load_watchdog(m_executor, m_shared, generation);
}

void PageLoadHandler::close() {
    // Zeroing the number makes a second close do nothing and lets judge open a new generation
    // later in the same load.
    if (m_load.generation != 0)
        raise_to_at_least(m_shared.watch->ready_generation, std::exchange(m_load.generation, 0));
}

// A repeated verdict changes nothing, so redirects within the application keep one generation and
// one watchdog.
void PageLoadHandler::judge(bool application) {
    if (application && m_load.generation == 0)
        open();
    else if (!application)
        close();
}

} // namespace corvanta
