#include "shell/application.hpp"

#include "core/log.hpp"
#include "shell/callback_guard.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvanta {

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                 gpointer data) {
    auto& self = *static_cast<Application*>(data);
    // Only this process's own start comes here: later starts reach the running instance
    // through m_instance, never through the session bus.
    if (self.m_set_up)
        return 0;
    self.m_set_up = true;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    try {
        if (self.m_setup)
            self.m_setup(std::move(arguments));
    } catch (...) {
        // A till without its window is no use; the person starting it sees why on the error
        // stream and the start ends with a failure, not with the process torn down mid-way.
        report_callback_fault("the host's set-up");
        self.quit();
        return 1;
    }
    // Later starts waiting since this one took the lock are taken now that the window exists.
    if (self.m_instance)
        self.m_instance->serve([&self](StartRequest request) {
            if (self.m_second_start)
                self.m_second_start(std::move(request.arguments), std::move(request.cwd));
        });
    return 0;
}

namespace {

StartRequest this_start(int argc, char** argv) {
    StartRequest request;
    request.arguments.assign(argv, argv + argc);
    GCharPtr cwd(g_get_current_dir());
    request.cwd = cwd ? cwd.get() : "";
    return request;
}

} // namespace

Application::Application(const std::string& identifier)
    : m_identifier(identifier),
      // Uniqueness is ours (see run()): GLib's own needs the session bus and, without one,
      // silently lets every start run.
      m_application(GObjectPtr<GtkApplication>::adopt(gtk_application_new(
          identifier.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                             G_APPLICATION_NON_UNIQUE)))) {
    g_signal_connect(m_application.get(), "command-line", G_CALLBACK(on_command_line), this);
}

Application::~Application() = default;

WebKitWebContext* Application::web_context() {
    if (!m_web_context) {
        m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
        // The view shows remote content: keep its web process in the engine's sandbox.
        webkit_web_context_set_sandbox_enabled(m_web_context.get(), TRUE);
    }
    return m_web_context.get();
}

int Application::run(int argc, char** argv) {
    auto claim = claim_instance(m_identifier, this_start(argc, argv));
    if (!claim) {
        // Whether another till runs is then unknown, or known and unreachable: a start that
        // ran anyway could be a second till beside it (both checking for updates, both
        // installing at exit), so it ends instead.
        log_line("corvanta: " + claim.error().message);
        return 1;
    }
    if (!claim->running)
        return 0; // the running instance took this start's arguments
    m_instance = std::move(claim->running);

    auto quit_on_signal = +[](gpointer data) -> gboolean {
        static_cast<Application*>(data)->quit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, quit_on_signal, this);
    g_unix_signal_add(SIGTERM, quit_on_signal, this);
    const int status = g_application_run(G_APPLICATION(m_application.get()), argc, argv);
    // The loop is over: what remains is the exit work, which a later start need not wait for.
    m_instance.reset();
    return status;
}

void Application::quit() {
    g_application_quit(G_APPLICATION(m_application.get()));
}

} // namespace corvanta
