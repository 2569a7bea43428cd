/*
 * Connects the shell's window events to navigation, the load watchdog and web process recovery.
 * The constructor prepares the window configuration and the watchdog state, and open_start_page
 * then begins the first load under a new generation number. Later page events go to the page-load
 * handler, while a lost web process leads either to the start page or, after a delay, to the
 * offline page. The generation counters in the shared watch tie these paths together, since they
 * tell the watchdog which load is still awaited.
 */
#include "host/host_core.hpp"

#include "config/remote_capability.hpp"
#include "core/fatal.hpp"
#include "core/log.hpp"
#include "offline/health_probe.hpp"
#include "offline/offline_page.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta {

// The root element may not exist yet when this runs. In that case an observer on the document's
// direct children sets the mark once the root appears, then disconnects.
const char* const kShellMarkScript =
    "(function () { function mark() { var root = document.documentElement; if (!root) return "
    "false; "
    "root.setAttribute('data-native-shell', ''); return true; } if (!mark()) new "
    "MutationObserver(function (_, observer) { if (mark()) observer.disconnect(); }) "
    ".observe(document, "
    "{ childList: true }); })();";

// Clicks already handled by the page, other than with the main button, or with Meta or Alt held
// are left alone. The address is resolved against the document's base, so a relative href gets the
// page's scheme. The default action is cancelled only after the scheme matches the list; other
// schemes keep the engine's own handling. The empty catch keeps a refused command from surfacing
// as an unhandled rejection.
const char* const kLinkClickScript = R"js((() => {
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const anchor = start && start.closest('a[href], area[href]');
    if (!anchor) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.getAttribute('href'), document.baseURI);
    } catch (_) {
      return;
    }
    if (!external.includes(url.protocol)) return;
    event.preventDefault();
    const bridge = window.__CORVANTA__;
    if (bridge && typeof bridge.invoke === 'function')
      bridge.invoke('shell.opener.open_url', { url: url.href }).catch(() => {});
  });
})();)js";

asio::awaitable<bool> HostWatchdogEnvironment::probe() {
    co_return co_await probe_app_health(m_app_url);
}

void HostWatchdogEnvironment::show_fallback(FallbackKind kind) {
    // The task captures the shell and a finished address, not this object, so it can still run
    // after the environment is gone. The shell itself must outlive it.
    m_shell.run_on_ui_thread(
        [&shell = m_shell, url = fallback_url(kind, m_shell.scheme_form()).text()] {
            shell.load(url);
        });
}

void HostWatchdogEnvironment::log(std::string_view line) {
    log_line(line);
}

namespace {

// Works on a copy, so the declared configuration keeps its own address while the window gets the
// start page.
WindowConfig main_window_config(const HostServices& services) {
    const WindowConfig* declared = services.context.find_window(kMainWindowLabel);
    if (!declared)
        stop_host("the embedded configuration must declare the main window labelled \"main\"");
    WindowConfig config = *declared;
    config.url = services.start_url().text();
    return config;
}

} // namespace

// Members are initialised in the order they are declared, so m_watchdog exists before m_page_load
// is built from it.
HostCore::HostCore(HostServices& services, Shell& shell)
    : m_services(services), m_shell(shell), m_main_window(main_window_config(services)),
      m_watchdog{services.watch,
                 std::make_shared<HostWatchdogEnvironment>(services.app_url(), shell),
                 services.clock,
                 {}},
      m_page_load(services.app_url(), shell.scheme_form(), m_watchdog, services.runtime.executor()),
      m_recovery(services.clock) {}

std::string HostCore::readiness_script() const {
    // The qualification is needed because the member of the same name would otherwise hide the
    // free function.
    return corvanta::readiness_script(m_services.app_url().origin());
}

NavigationDecision HostCore::judge_navigation(std::string_view url) const {
    return navigation_decision(url, m_services.app_url().origin(), m_shell.scheme_form());
}

std::optional<Settlement> HostCore::shell_command(std::string_view name, Window& caller) const {
    const Identity& identity = m_services.context.identity;
    if (name == kShellAppVersion)
        return Settlement::resolve(json_string(identity.version));
    if (name == kShellAppName)
        return Settlement::resolve(json_string(identity.product_name));
    if (name == kShellWindowTitle)
        return Settlement::resolve(json_string(caller.title()));
    return std::nullopt;
}

void HostCore::open_start_page() {
    // fetch_add returns the old value, so 1 is added to get this load's own generation: a counter
    // at 0 gives 1.
    const std::uint64_t first_generation = m_services.watch->generation.fetch_add(1) + 1;
    m_shell.load(m_main_window.url);
    start_load_watchdog(m_services.runtime.executor(), m_watchdog, first_generation);
}

void HostCore::follow_start_links(const std::vector<std::string>& arguments) {
    // The size check also covers an empty list, for which begin() + 1 would be out of range.
    if (arguments.size() > 1)
        follow_callback_links({arguments.begin() + 1, arguments.end()});
}

void HostCore::on_second_start(const std::vector<std::string>& arguments) {
    // Exactly two entries means the program path and one argument. With any other count nothing is
    // followed.
    if (arguments.size() == 2) {
        // Handed over as the deep-link event would carry it: a JSON array of links.
        auto link = Url::parse(arguments[1]);
        if (link && link->scheme() == kDeepLinkScheme)
            if (auto links = read_deep_link_payload(deep_link_payload(arguments[1])))
                follow_callback_links(*links);
    }
    m_shell.bring_forward();
}

void HostCore::on_page_load(PageLoadEvent event, std::string_view uri) {
    m_page_load.on_event(event, uri);
}

void HostCore::on_web_process_ended(std::string_view reason) {
    // The loss is reported before recovery decides, so the page-load handler knows the document is
    // gone before a new load starts.
    m_page_load.on_document_lost();
    const auto decision = m_recovery.on_ended();
    log_line(WebProcessRecovery::log_line(reason, decision.action));
    if (decision.action == WebProcessRecovery::Action::LoadStartPage) {
        m_shell.load(m_main_window.url);
        return;
    }
    // Whatever the application's page was waiting for is over; the fallback page watches
    // from here and returns by itself.
    raise_to_at_least(m_services.watch->ready_generation, m_services.watch->generation.load());
    // The delay comes from the recovery's decision, so the fallback page is loaded later on the UI
    // thread instead of at once.
    m_shell.run_on_ui_thread(
        [&shell = m_shell] {
            shell.load(fallback_url(FallbackKind::Offline, shell.scheme_form()).text());
        },
        decision.delay);
}

void HostCore::on_window_taken_away(std::string_view uri) {
    log_line("corvanta: a frame sent the window to " + printable(uri) +
             "; loading the start page again");
    m_shell.load(m_main_window.url);
}

void HostCore::follow_callback_links(const std::vector<std::string>& links) {
    if (auto target = first_callback_target(links, m_services.app_url()))
        m_shell.load(*target);
}

} // namespace corvanta
