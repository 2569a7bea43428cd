#include "lib/startup.hpp"

#include "build_settings.hpp"
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "config/remote_capability.hpp"
#include "core/exception_text.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "host/app_state.hpp"
#include "navigation/navigation.hpp"
#include "offline/health_probe.hpp"
#include "offline/load_watch.hpp"
#include "offline/load_watchdog.hpp"
#include "offline/offline_page.hpp"
#include "offline/web_process_recovery.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/schemes.hpp"
#include "shell/ui_thread.hpp"
#include "theme/theme.hpp"
#include "updater/update_checker.hpp"
#include "updater/update_slot.hpp"
#include "updater/update_task.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pthread.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta {

const char* const kShellMarkScript =
    "(function () { function mark() { var root = document.documentElement; if (!root) return "
    "false; "
    "root.setAttribute('data-native-shell', ''); return true; } if (!mark()) new "
    "MutationObserver(function (_, observer) { if (mark()) observer.disconnect(); }) "
    ".observe(document, "
    "{ childList: true }); })();";

namespace {

constexpr const char* kStartPath = "/home/pos-start";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Materialises the embedded context on a thread of its own with an 8 MiB stack.
EmbeddedContext materialize_on_context_thread() {
    struct Work {
        std::optional<Result<EmbeddedContext, std::string>> result;
    } work;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Work*>(data)->result = materialize_embedded_context();
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        stop_host("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!work.result || !*work.result)
        stop_host("failed to create the application context: " +
                  (work.result ? work.result->error() : std::string("no result")));
    return std::move(**work.result);
}

// The watchdog's outside world in the running host.
class HostWatchdogEnvironment final : public WatchdogEnvironment {
  public:
    HostWatchdogEnvironment(Url app_url, MainWindow& window)
        : m_app_url(std::move(app_url)), m_window(window) {}

    asio::awaitable<void> wait(std::chrono::milliseconds duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    asio::awaitable<bool> probe() override { co_return co_await probe_app_health(m_app_url); }
    void show_fallback(FallbackKind kind) override {
        run_on_ui_thread(
            [&window = m_window, url = fallback_url(kind).text()] { window.load(url); });
    }
    void log(std::string_view line) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }

  private:
    Url m_app_url;
    MainWindow& m_window;
};

// Everything that lives from setup until the process ends.
class Host {
  public:
    explicit Host(EmbeddedContext context)
        : m_context(std::move(context)), m_paths(m_context.identity.identifier),
          m_application(m_context.identity.identifier) {}

    int run(int argc, char** argv) {
        m_application.on_setup([this](std::vector<std::string> arguments) {
            // The web context is made once GTK has its display, and only in the instance that
            // shows the window: a second start never starts the engine.
            register_schemes();
            if (auto result = setup(); !result)
                stop_host("Failed to setup app: " + result.error());
            // The links the program was started with (a sign-in callback opened by the
            // browser starts the program with the link as its argument).
            if (arguments.size() > 1)
                follow_callback_links({arguments.begin() + 1, arguments.end()});
        });
        m_application.on_second_start([this](std::vector<std::string> arguments, std::string) {
            on_second_start(arguments);
        });
        int status = m_application.run(argc, argv);
        on_exit();
        return status;
    }

  private:
    void register_schemes() {
        WebKitWebContext* web = m_application.web_context();
        // The fallback page: the same page for every request, rendered afresh each time so a
        // theme change shows on the next visit.
        register_scheme(web, kOfflineScheme, [this](const SchemeRequest&, SchemeResponder respond) {
            auto start = Url::parse(build::kAppUrl).and_then([](const Url& app) {
                return app.join(kStartPath);
            });
            if (!start)
                stop_host("APP_URL is validated at build time");
            auto page = offline_page_response(*start, load_stored_theme(m_paths));
            SchemeResponse response;
            response.status = page.status;
            response.mime_type = "text/html";
            response.headers = std::move(page.headers);
            response.body = std::move(page.body);
            respond(std::move(response));
        });
        register_scheme(web, kLocalScheme,
                        [this](const SchemeRequest& request, SchemeResponder respond) {
                            respond(local_content_response(m_context, request));
                        });
#ifdef CORVANTA_E2E_FIXTURES
        // Test builds only: the same files on another scheme the host serves but does not trust
        // (as it does not trust the fallback page's), to show that such pages reach no command.
        register_scheme(web, "corvanta-e2e",
                        [this](const SchemeRequest& request, SchemeResponder respond) {
                            respond(local_content_response(m_context, request));
                        });
#endif
    }

    Result<void, std::string> setup() {
        auto app_url = Url::parse(build::kAppUrl);
        if (!app_url)
            return failure("invalid app URL: " + app_url.error());

        if (auto added = m_context.authority.add_capability(remote_capability(*app_url)); !added)
            return failure(added.error());

        m_app_url = *app_url;
        m_update_slot.emplace();

        auto data_dir = m_paths.app_data_dir();
        if (!data_dir)
            return failure(data_dir.error());
        m_state.emplace(app_url->text(),
                        std::make_shared<CounterStore>(*data_dir / "counters.json"),
                        std::make_shared<LibsecretStore>(m_context.identity.identifier),
                        std::make_shared<CupsSpooler>());

        // The update task reaches the slot and the pending version only after a check and a
        // download over the network, long after this synchronous set-up has ended.
        auto checker = HttpUpdateChecker::create(
            {build::kUpdateManifestUrl, m_context.identity.version, build::kUpdaterPublicKey,
             std::vector<std::string>(std::begin(build::kUpdateInstaller),
                                      std::end(build::kUpdateInstaller))});
        if (!checker)
            return failure("the update checker could not be set up: " + checker.error());
        m_checker = std::shared_ptr<UpdateChecker>(std::move(*checker));
        asio::co_spawn(
            m_runtime.executor(),
            run_update_task(UpdateTask{m_checker, &*m_update_slot, &m_state->pending_update,
                                       &m_runtime.blocking_pool(), log_line, wait_on_timer}),
            log_if_thrown("the update task"));

        const WindowConfig* main_config = m_context.find_window(kMainWindowLabel);
        if (!main_config)
            stop_host("the embedded configuration must declare the main window labelled \"main\"");
        WindowConfig config = *main_config;
        auto start_url = app_url->join(kStartPath);
        if (!start_url)
            return failure("invalid start URL: " + start_url.error());
        config.url = start_url->text();

        m_watch = std::make_shared<LoadWatch>();
        m_env.emplace(CommandEnv{m_context, *m_state, m_watch, m_paths, m_runtime,
                                 build::kUpdateManifestUrl});
        m_dispatcher.emplace(host_command_table(), *m_env);

        m_window =
            std::make_unique<MainWindow>(m_application.gtk(), m_application.web_context(), config);
        const Rgba background = theme_colour(load_stored_theme(m_paths));
        if (auto coloured = m_window->set_background_colour(background); !coloured)
            return failure(coloured.error());
        if (auto coloured = m_window->set_webview_background_colour(background); !coloured)
            return failure(coloured.error());

        m_first_generation = m_watch->generation.fetch_add(1) + 1;

        m_bridge = std::make_unique<Bridge>(
            m_context.authority, *m_dispatcher,
            [this](std::string_view name, Window& caller) { return shell_command(name, caller); },
            *m_window);
        m_bridge->install(m_window->content_manager());
        m_window->add_main_frame_script(kShellMarkScript);
        m_window->add_main_frame_script(readiness_script(app_url->origin()));

        m_watchdog = WatchdogShared{
            m_watch, std::make_shared<HostWatchdogEnvironment>(*app_url, *m_window), {}};
        m_page_load.emplace(*app_url, m_watchdog, m_runtime.executor());
        m_window->set_page_load_handler([this](PageLoadEvent event, const std::string& uri) {
            m_page_load->on_event(event, uri);
        });
#ifdef CORVANTA_E2E_FIXTURES
        install_baseline_echo(m_window->content_manager());
#endif

        m_window->add_main_frame_script(kLinkClickScript);
        m_window->set_navigation_handler(
            [origin = app_url->origin()](const std::string& uri) {
                return navigation_decision(uri, origin);
            },
            open_with_system_handler, app_url->origin().serialize());
        m_window->set_process_ended_handler([this, start = config.url](std::string_view reason) {
            on_web_process_ended(reason, start);
        });

        m_window->load(config.url);
        m_window->show();
        start_load_watchdog(m_runtime.executor(), m_watchdog, m_first_generation);
        return {};
    }

    // The web process behind the window ended: the till comes back by itself instead of
    // staying blank until someone restarts it.
    void on_web_process_ended(std::string_view reason, const std::string& start_url) {
        m_page_load->on_document_lost();
        const auto decision = m_recovery.on_ended(std::chrono::steady_clock::now());
        log_line(WebProcessRecovery::log_line(reason, decision.action));
        if (decision.action == WebProcessRecovery::Action::LoadStartPage) {
            m_window->load(start_url);
            return;
        }
        // Whatever the application's page was waiting for is over; the fallback page watches
        // from here and returns by itself.
        raise_to_at_least(m_watch->ready_generation, m_watch->generation.load());
        run_on_ui_thread_after(decision.delay, [this] {
            if (m_window)
                m_window->load(fallback_url(FallbackKind::Offline).text());
        });
    }

    // Loads the callback page of the first valid sign-in link, if any; other links are
    // ignored. The engine's load is asynchronous, so the event loop never waits for it.
    void follow_callback_links(const std::vector<std::string>& links) {
        if (!m_window || !m_app_url)
            return;
        if (auto target = first_callback_target(links, *m_app_url))
            m_window->load(*target);
    }

    // The deep-link event: its payload is a JSON array of links; anything else is ignored.
    void on_deep_link_event(std::string_view payload) {
        if (auto links = read_deep_link_payload(payload))
            follow_callback_links(*links);
    }

    // The program was started again while running: a link as its one argument is followed,
    // and the till's window comes forward either way.
    void on_second_start(const std::vector<std::string>& arguments) {
        if (arguments.size() == 2) {
            auto link = Url::parse(arguments[1]);
            if (link && link->scheme() == kDeepLinkScheme)
                on_deep_link_event(deep_link_payload(arguments[1]));
        }
        if (m_window)
            m_window->bring_forward();
    }

    std::optional<Settlement> shell_command(std::string_view name, Window& caller) const {
        if (name == kShellAppVersion)
            return Settlement::resolve(json_string(m_context.identity.version));
        if (name == kShellAppName)
            return Settlement::resolve(json_string(m_context.identity.product_name));
        if (name == kShellWindowTitle)
            return Settlement::resolve(json_string(caller.title()));
        return std::nullopt;
    }

    // The run-loop handler's exit step: the last thing before the process ends.
    void on_exit() {
        // An update check or download in progress would hold the shutdown below until the
        // server answers, perhaps never: it is abandoned, and stages nothing.
        if (m_checker)
            m_checker->abandon();
        // Tasks may still hold the window: stop them before it goes.
        m_runtime.shutdown();
        m_bridge.reset();
        m_window.reset();
        // The exit hook: the staged update goes to the installer once the till is closed.
        if (m_update_slot && m_checker)
            install_staged_update(*m_update_slot, *m_checker, log_line);
    }

    static void log_line(std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }

    EmbeddedContext m_context;
    XdgPaths m_paths;
    Application m_application;
    Runtime m_runtime;
    std::optional<UpdateSlot> m_update_slot;
    std::shared_ptr<UpdateChecker> m_checker;
    std::optional<Url> m_app_url;
    std::optional<AppState> m_state;
    std::shared_ptr<LoadWatch> m_watch;
    std::optional<CommandEnv> m_env;
    std::optional<Dispatcher> m_dispatcher;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Bridge> m_bridge;
    WatchdogShared m_watchdog;
    std::optional<PageLoadHandler> m_page_load;
    std::uint64_t m_first_generation = 0;
    WebProcessRecovery m_recovery;
};

} // namespace

int run_host(int argc, char** argv) {
    Host host(materialize_on_context_thread());
    return host.run(argc, argv);
}

} // namespace corvanta
