#include "shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvanta {

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                 gpointer data) {
    auto& self = *static_cast<Application*>(data);
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    if (!g_application_command_line_get_is_remote(command_line)) {
        // Our own start. The handler runs once per start, but setup only ever once.
        if (!self.m_set_up && self.m_setup) {
            self.m_set_up = true;
            self.m_setup(std::move(arguments));
        }
        return 0;
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (self.m_second_start)
        self.m_second_start(std::move(arguments), cwd ? cwd : "");
    return 0;
}

namespace {

GApplicationFlags application_flags() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              G_APPLICATION_NON_UNIQUE);
    }
    g_object_unref(bus);
    return G_APPLICATION_HANDLES_COMMAND_LINE;
}

} // namespace

Application::Application(const std::string& identifier)
    : m_application(GObjectPtr<GtkApplication>::adopt(
          gtk_application_new(identifier.c_str(), application_flags()))) {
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
    auto quit_on_signal = +[](gpointer data) -> gboolean {
        static_cast<Application*>(data)->quit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, quit_on_signal, this);
    g_unix_signal_add(SIGTERM, quit_on_signal, this);
    return g_application_run(G_APPLICATION(m_application.get()), argc, argv);
}

void Application::quit() {
    g_application_quit(G_APPLICATION(m_application.get()));
}

} // namespace corvanta
