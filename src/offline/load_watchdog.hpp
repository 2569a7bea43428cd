#pragma once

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

enum class PageLoadEvent { Started, Finished };

struct WatchdogTimings {
    std::chrono::milliseconds first_wait{12000};
    std::chrono::milliseconds first_wait_after_slow{60000};
    std::chrono::milliseconds extension{20000};
    int extensions = 3;
    std::chrono::milliseconds failure_pause{250};
};

// What the watchdog's tasks need from outside. The host wires real timers, the real health
// probe, the standard error stream and the main window; tests wire virtual time, so the
// 72-second schedules run in no time. The shipped timings are the constants above.
class WatchdogEnvironment {
  public:
    virtual ~WatchdogEnvironment() = default;
    [[nodiscard]] virtual asio::awaitable<void> wait(std::chrono::milliseconds duration) = 0;
    [[nodiscard]] virtual asio::awaitable<bool> probe() = 0; // the application's server reachable?
    virtual void show_fallback(FallbackKind kind) = 0; // navigate the main window; errors ignored
    virtual void log(std::string_view line) = 0;
};

// Everything a task of the watchdog holds: the shared record and the environment.
struct WatchdogShared {
    std::shared_ptr<LoadWatch> watch;
    std::shared_ptr<WatchdogEnvironment> environment;
    WatchdogTimings timings;
};

// The script that reports readiness: in a document of the application origin that carries the
// web application's script markers it calls shell_ready once the document is parsed.
[[nodiscard]] std::string readiness_script(const Origin& app_origin);

// The three tasks of one navigation (or of the first load, generation 1).
[[nodiscard]] asio::awaitable<void> early_probe(WatchdogShared shared, std::uint64_t generation);
[[nodiscard]] asio::awaitable<void> load_watchdog(WatchdogShared shared, std::uint64_t generation);
[[nodiscard]] asio::awaitable<void> load_failure_check(WatchdogShared shared,
                                                       std::uint64_t generation);

// Starts the load watchdog of a generation in the background.
void start_load_watchdog(const asio::any_io_executor& executor, const WatchdogShared& shared,
                         std::uint64_t generation);

// The main webview's page-load handler: for navigations to the application origin it opens a
// generation and starts its early probe and watchdog; for a finished load it starts the
// load-failure check. Other origins (the fallback page, blank pages) start nothing.
class PageLoadHandler {
  public:
    PageLoadHandler(const Url& app_url, WatchdogShared shared, asio::any_io_executor executor)
        : m_origin(app_url.origin()), m_shared(std::move(shared)), m_executor(std::move(executor)) {
    }

    void on_event(PageLoadEvent event, std::string_view uri);

  private:
    Origin m_origin;
    WatchdogShared m_shared;
    asio::any_io_executor m_executor;
};

} // namespace corvanta
