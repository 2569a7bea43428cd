#pragma once

#include "commands/dispatcher.hpp"
#include "config/context.hpp"
#include "core/url.hpp"
#include "host/host_services.hpp"
#include "host/shell.hpp"
#include "navigation/navigation.hpp"
#include "offline/load_watchdog.hpp"
#include "offline/web_process_recovery.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The script that marks every main-frame document with the empty attribute data-native-shell.
extern const char* const kShellMarkScript;

// Injected into every page: a click that would open an address in a new window (target
// "_blank", or Ctrl or Shift held) asks the opener through the bridge instead. No page is
// granted that command, so such a click does nothing at all.
extern const char* const kLinkClickScript;

// The watchdog's outside world in the running host: real timers, the real health probe, the
// standard error stream, and the shell's main window for the fallback page.
class HostWatchdogEnvironment final : public WatchdogEnvironment {
  public:
    HostWatchdogEnvironment(Url app_url, Shell& shell)
        : m_app_url(std::move(app_url)), m_shell(shell) {}

    asio::awaitable<bool> probe() override;
    // From the runtime's threads: the load goes through the UI thread.
    void show_fallback(FallbackKind kind) override;
    void log(std::string_view line) override;

  private:
    Url m_app_url;
    Shell& m_shell;
};

// What the host does around its main window whatever toolkit shows it: the first load and its
// watchdog, the page-load reports, the web process ending, sign-in links from a first or
// second start, and the shell's own commands. The shell builds the window from main_window()
// and hands its events here; everything here runs on the UI thread.
class HostCore {
  public:
    HostCore(HostServices& services, Shell& shell);
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    // The main window as the configuration declares it, the start page as its address.
    [[nodiscard]] const WindowConfig& main_window() const { return m_main_window; }
    // The script that reports readiness from the application's documents.
    [[nodiscard]] std::string readiness_script() const;
    // Whether the main window may load `url`, hands it to the system, or drops it.
    [[nodiscard]] NavigationDecision judge_navigation(std::string_view url) const;
    // The shell's own commands (app version and name, the caller's window title); nothing for
    // any other name.
    [[nodiscard]] std::optional<Settlement> shell_command(std::string_view name,
                                                          Window& caller) const;

    // Loads the start page and starts the first load's watchdog. Once, when the window's
    // handlers are in place.
    void open_start_page();
    // The links the program was started with (program path first): a sign-in callback opened
    // by the browser starts the program with the link as its argument.
    void follow_start_links(const std::vector<std::string>& arguments);
    // The program was started again while running: a link as its one argument is followed,
    // and the till's window comes forward either way.
    void on_second_start(const std::vector<std::string>& arguments);

    // The main frame's load reports.
    void on_page_load(PageLoadEvent event, std::string_view uri);
    // The web process behind the window ended: the till comes back by itself instead of
    // staying blank until someone restarts it.
    void on_web_process_ended(std::string_view reason);
    // The main window shows `uri`, which a frame of another origin sent it to and which the
    // engine could not be stopped from showing: the application is put back.
    void on_window_taken_away(std::string_view uri);

  private:
    // Loads the callback page of the first valid sign-in link, if any; other links are
    // ignored. The engine's load is asynchronous, so the event loop never waits for it.
    void follow_callback_links(const std::vector<std::string>& links);

    HostServices& m_services;
    Shell& m_shell;
    WindowConfig m_main_window;
    WatchdogShared m_watchdog;
    PageLoadHandler m_page_load;
    WebProcessRecovery m_recovery;
};

} // namespace corvanta
