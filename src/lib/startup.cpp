#include "lib/startup.hpp"

#include "core/log.hpp"
#include "host/context_thread.hpp"
#include "host/host_core.hpp"
#include "host/host_services.hpp"
#include "lib/linux_platform.hpp"
#include "offline/offline_page.hpp"
#include "platform/linux/process.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/schemes.hpp"
#include "shell/ui_thread.hpp"
#include "shell/webkit_bridge.hpp"
#include "theme/theme.hpp"

#include <memory>
#include <optional>

namespace corvanta {

namespace {

// The GTK shell: the application and its event loop, the web context's schemes, the main
// window and its bridge, wired to the host's services and core. Everything from set-up until
// the process ends.
class GtkShell final : public Shell {
  public:
    explicit GtkShell(EmbeddedContext context)
        : m_identifier(context.identity.identifier), m_context(std::move(context)),
          m_application(m_identifier) {}

    int run(int argc, char** argv) {
        m_application.on_setup([this](std::vector<std::string> arguments) {
            // The services, the web context and the window are made once GTK has its display,
            // and only in the instance that shows the window: a second start never starts the
            // engine or the update task.
            if (auto result = setup(); !result)
                stop_host("Failed to setup app: " + result.error());
            m_core->follow_start_links(arguments);
        });
        m_application.on_second_start([this](std::vector<std::string> arguments, std::string) {
            if (m_core)
                m_core->on_second_start(arguments);
        });
        int status = m_application.run(argc, argv);
        // The run-loop handler's exit step: the last thing before the process ends.
        if (m_services)
            m_services->shut_down([this] {
                m_bridge.reset();
                m_window.reset();
            });
        return status;
    }

    void load(const std::string& url) override {
        if (m_window)
            m_window->load(url);
    }
    void bring_forward() override {
        if (m_window)
            m_window->bring_forward();
    }
    // WebKit serves the host's schemes under their own names.
    [[nodiscard]] SchemeForm scheme_form() const override { return SchemeForm::OwnName; }
    void run_on_ui_thread(std::function<void()> work, std::chrono::milliseconds delay) override {
        if (delay > std::chrono::milliseconds::zero())
            run_on_ui_thread_after(delay, std::move(work));
        else
            corvanta::run_on_ui_thread(std::move(work));
    }

  private:
    Result<void, std::string> setup() {
        auto services =
            make_host_services(std::move(*m_context), linux_platform_services(m_identifier));
        m_context.reset();
        if (!services)
            return failure(services.error());
        m_services = std::move(*services);
        m_core.emplace(*m_services, *this);
        register_schemes();

        m_window = std::make_unique<MainWindow>(m_application.gtk(), m_application.web_context(),
                                                m_core->main_window());
        const Rgba background = theme_colour(load_stored_theme(*m_services->paths));
        if (auto coloured = m_window->set_background_colour(background); !coloured)
            return failure(coloured.error());
        if (auto coloured = m_window->set_webview_background_colour(background); !coloured)
            return failure(coloured.error());

        m_bridge = std::make_unique<Bridge>(
            m_services->context.authority, m_services->dispatcher,
            [this](std::string_view name, Window& caller) {
                return m_core->shell_command(name, caller);
            },
            *m_window);
        install_webkit_bridge(*m_bridge, m_window->content_manager());
        m_window->add_main_frame_script(kShellMarkScript);
        m_window->add_main_frame_script(m_core->readiness_script());
        m_window->set_page_load_handler([this](PageLoadEvent event, const std::string& uri) {
            m_core->on_page_load(event, uri);
        });
#ifdef CORVANTA_E2E_FIXTURES
        install_baseline_echo(m_window->content_manager());
#endif

        m_window->add_main_frame_script(kLinkClickScript);
        m_window->set_navigation_handler(
            [this](const std::string& uri) { return m_core->judge_navigation(uri); },
            open_with_system_handler,
            [this](const std::string& uri) { m_core->on_window_taken_away(uri); },
            m_services->app_url().origin().serialize());
        m_window->set_process_ended_handler(
            [this](std::string_view reason) { m_core->on_web_process_ended(reason); });

        m_core->open_start_page();
        m_window->show();
        return {};
    }

    void register_schemes() {
        WebKitWebContext* web = m_application.web_context();
        register_scheme(web, kOfflineScheme, [this](const SchemeRequest&, SchemeResponder respond) {
            respond(fallback_page_response(*m_services));
        });
        register_scheme(web, kLocalScheme,
                        [this](const SchemeRequest& request, SchemeResponder respond) {
                            respond(local_content_response(m_services->context, request));
                        });
#ifdef CORVANTA_E2E_FIXTURES
        // Test builds only: the same files on another scheme the host serves but does not trust
        // (as it does not trust the fallback page's), to show that such pages reach no command.
        register_scheme(web, "corvanta-e2e",
                        [this](const SchemeRequest& request, SchemeResponder respond) {
                            respond(local_content_response(m_services->context, request));
                        });
#endif
    }

    const std::string m_identifier;
    // Until set-up hands it to the services.
    std::optional<EmbeddedContext> m_context;
    Application m_application;
    std::unique_ptr<HostServices> m_services;
    std::optional<HostCore> m_core;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Bridge> m_bridge;
};

} // namespace

int run_host(int argc, char** argv) {
    // Before any thread or descriptor of the host exists: a rush of print jobs, each holding a
    // connection for up to its connect limit, then leaves room for the counters' and exports'
    // files. (The print connections have a bound of their own besides.)
    if (auto raised = raise_open_file_limit(); !raised)
        log_line("corvanta: could not raise the open file limit: " + raised.error().message());
    GtkShell shell(materialize_on_context_thread(SchemeForm::OwnName));
    return shell.run(argc, argv);
}

} // namespace corvanta
